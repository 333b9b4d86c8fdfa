// The current settings as React state: the component renders again when
// any setting changes.
import { useEffect, useState } from "react";
import { settings, type Settings } from "./settings";

export function useSettings(): Settings {
  const [s, setS] = useState(settings.get());
  useEffect(() => settings.subscribe(setS), []);
  return s;
}
