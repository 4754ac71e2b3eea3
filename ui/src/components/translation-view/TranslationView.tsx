// The translation groups of the last result as boxes where their text was found, each filled with its
// translation at the largest size that fits. Boxes are keyed by group id, so an update with the same
// ids keeps the boxes and refits only those whose text or size changed.
import { memo } from "preact/compat";

import type { TranslationGroup } from "../../stores/types";
import { AutoFitText } from "./AutoFitText";
import { BACKDROP_COLOR_EVENT, DEFAULT_BACKDROP_COLOR, DEFAULT_TEXT_COLOR, TEXT_COLOR_EVENT, useColorEvent } from "./colors";
import { shownText, viewLayout } from "./layout";
import "./translation-view.css";

export interface TranslationViewProps {
  /** Image source (a PNG data URL), or "" for none. */
  imageSrc: string;
  groups: readonly TranslationGroup[];
  className?: string;
  alt?: string;
  /** Never draw the image; fill the parent and keep the groups' coordinates (the scanner). */
  hideImage?: boolean;
}

interface BoxProps {
  left: number;
  top: number;
  width: number;
  height: number;
  text: string;
  textColor: string;
  backdrop: string;
}

const TranslationBox = memo(function TranslationBox({ left, top, width, height, text, textColor, backdrop }: BoxProps) {
  return (
    <div class="translation-box" style={{ left, top, width, height, background: backdrop }}>
      <AutoFitText text={text} color={textColor} lineHeight={1.2} padding={0} />
    </div>
  );
});

function TranslationViewImpl({ imageSrc, groups, className, alt, hideImage = false }: TranslationViewProps) {
  const textColor = useColorEvent(TEXT_COLOR_EVENT, DEFAULT_TEXT_COLOR);
  const backdrop = useColorEvent(BACKDROP_COLOR_EVENT, DEFAULT_BACKDROP_COLOR);
  const hasImage = imageSrc !== "";
  const layout = viewLayout(groups, hasImage, hideImage);
  const size =
    layout.size === "fill"
      ? { width: "100%", height: "100%" }
      : layout.size === "natural"
        ? {}
        : { width: layout.size.width, height: layout.size.height };
  return (
    <div class={className ? `translation-view ${className}` : "translation-view"} style={size} data-testid="translation-view">
      {hasImage && !hideImage && <img class="translation-view-image" src={imageSrc} alt={alt ?? ""} />}
      {groups.map((g) => (
        <TranslationBox
          key={g.id}
          left={g.x - layout.offsetX}
          top={g.y - layout.offsetY}
          width={g.w}
          height={g.h}
          text={shownText(g)}
          textColor={textColor}
          backdrop={backdrop}
        />
      ))}
    </div>
  );
}

export const TranslationView = memo(TranslationViewImpl);
