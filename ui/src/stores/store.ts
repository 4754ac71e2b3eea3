// A small observable store over nanostores, and the selector hook pages read it with.
import { atom, type ReadableAtom, type WritableAtom } from "nanostores";
import { useEffect, useRef, useState } from "preact/hooks";

export type Store<T> = WritableAtom<T>;

export function createStore<T extends object>(initial: T): Store<T> {
  return atom<T>(initial);
}

/** Merges fields into the store's state (one notification). */
export function patch<T extends object>(store: Store<T>, fields: Partial<T>): void {
  store.set({ ...store.get(), ...fields });
}

/** Reads one selected value of a store; the component re-renders only when that value changes. */
export function useSelector<T, S>(store: ReadableAtom<T>, select: (state: T) => S): S {
  const selectRef = useRef(select);
  selectRef.current = select;
  const [value, setValue] = useState(() => select(store.get()));
  useEffect(() => {
    setValue(() => selectRef.current(store.get()));
    return store.listen((state) => setValue(() => selectRef.current(state)));
  }, [store]);
  return value;
}
