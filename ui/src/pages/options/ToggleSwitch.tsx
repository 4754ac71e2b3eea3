// An on/off switch: a 40 x 22 button with a sliding knob.
export function ToggleSwitch(props: { on: boolean; onToggle: () => void; label: string; disabled?: boolean }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={props.on}
      aria-label={props.label}
      class={`toggle-switch${props.on ? " on" : ""}`}
      disabled={props.disabled}
      onClick={props.onToggle}
    >
      <span class="toggle-knob" />
    </button>
  );
}
