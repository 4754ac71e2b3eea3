// How a page marks the part of a frameless window that moves it: the desktop layer moves the window on
// a primary-button press inside an element with this attribute, except on controls and inside a part
// marked "false".
export const DRAG_REGION = { "data-drag-region": "" } as const;
export const NO_DRAG_REGION = { "data-drag-region": "false" } as const;
