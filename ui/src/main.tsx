import { render } from "preact";

import { App } from "./App";
import { startPage } from "./start";
import "./styles/global.css";

void startPage(() => render(<App />, document.getElementById("root")!));
