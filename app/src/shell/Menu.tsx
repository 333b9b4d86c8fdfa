// A pop-up menu anchored at a point; closes on a choice, a click elsewhere
// or Escape.
import { useEffect, useLayoutEffect, useRef, useState } from "react";

export interface MenuItem {
  label: string;
  hint?: string;
  danger?: boolean;
  disabled?: boolean;
  run?: () => void;
}

export interface MenuState {
  x: number;
  y: number;
  title?: string;
  entries: MenuItem[];
}

export function Menu(props: { menu: MenuState; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: props.menu.x, top: props.menu.y });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setPos({
      left: Math.max(4, Math.min(props.menu.x, window.innerWidth - r.width - 4)),
      top: Math.max(4, Math.min(props.menu.y, window.innerHeight - r.height - 4)),
    });
    el.querySelector<HTMLButtonElement>("button:not([disabled])")?.focus();
  }, [props.menu]);
  useEffect(() => {
    const down = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) props.onClose();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        props.onClose();
      } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        e.preventDefault();
        const buttons = [...(ref.current?.querySelectorAll<HTMLButtonElement>("button:not([disabled])") ?? [])];
        const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
        const next = (at + (e.key === "ArrowDown" ? 1 : buttons.length - 1)) % buttons.length;
        buttons[next]?.focus();
      }
    };
    window.addEventListener("mousedown", down, true);
    window.addEventListener("keydown", key, true);
    return () => {
      window.removeEventListener("mousedown", down, true);
      window.removeEventListener("keydown", key, true);
    };
  }, [props.onClose]);
  return (
    <div ref={ref} className="menu" role="menu" style={{ left: pos.left, top: pos.top }}>
      {props.menu.title && <div className="menu-title">{props.menu.title}</div>}
      {props.menu.entries.map((e, i) => (
        <button
          key={i}
          role="menuitem"
          className={"menu-item" + (e.danger ? " danger" : "")}
          disabled={e.disabled || !e.run}
          onClick={() => {
            props.onClose();
            e.run?.();
          }}
        >
          <span>{e.label}</span>
          {e.hint && <kbd>{e.hint}</kbd>}
        </button>
      ))}
    </div>
  );
}
