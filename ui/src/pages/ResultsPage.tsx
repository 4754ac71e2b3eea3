// Stub until the Results page is built: shows what the results store holds.
import { useTexts } from "../i18n/useTexts";
import { $results, useSelector } from "../stores";
import { stubStyle } from "./stubStyle";

export function ResultsPage() {
  const { t } = useTexts();
  const groups = useSelector($results, (s) => s.translationGroups);
  const running = useSelector($results, (s) => s.pipelineRunning);
  return (
    <div data-page="Results" style={stubStyle}>
      {running && <p>{t("pipeline.translating")}</p>}
      {groups.map((g) => (
        <p key={g.id}>{g.translated_text ?? g.text}</p>
      ))}
    </div>
  );
}
