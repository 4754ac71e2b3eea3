// Shared look of the stub pages (removed with the last stub).
export const stubStyle = {
  width: "100%",
  height: "100%",
  color: "var(--text)",
  fontFamily: "var(--font)",
  padding: "8px",
  boxSizing: "border-box",
} as const;
