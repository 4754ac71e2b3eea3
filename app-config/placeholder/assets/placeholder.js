// Stand-in for the front-end: shows which route the window loaded. The hash route picks the page.
import { getVersion } from "/assets/ulmaren-bridge.js";

const routes = { "/": "Results", "/selector": "Scanner", "/overlay": "Overlay", "/options": "Options", "/login": "Login" };

function render() {
  const path = (location.hash.replace(/^#/, "") || "/").replace(/^([^/])/, "/$1");
  const page = routes[path];
  const root = document.getElementById("root");
  root.replaceChildren();
  document.body.dataset.route = page ?? "";
  if (!page) return;  // a path that matches no route renders nothing
  const box = document.createElement("div");
  box.className = "placeholder";
  const title = document.createElement("h1");
  title.textContent = page;
  const note = document.createElement("p");
  note.textContent = "placeholder page";
  box.append(title, note);
  root.append(box);
  getVersion().then((v) => { note.textContent = `placeholder page · ${v}`; }, () => {});
}

window.addEventListener("hashchange", render);
render();
