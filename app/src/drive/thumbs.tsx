// Thumbnails: fetched from the core when a card comes within 200 px of view,
// then kept per item id for as long as the page lives.
import { useEffect, useRef, useState } from "react";
import { callBytes } from "../bridge/client";

const cache = new Map<string, Promise<string | null>>();

export function thumbUrl(id: string): Promise<string | null> {
  let hit = cache.get(id);
  if (!hit) {
    hit = callBytes("drive_thumb", { id }).then(
      (blob) => (blob.size > 0 ? URL.createObjectURL(blob) : null),
      () => null,
    );
    cache.set(id, hit);
  }
  return hit;
}

export function Thumb(props: { id: string; className?: string; fallback: React.ReactNode }) {
  const ref = useRef<HTMLSpanElement>(null);
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    let live = true;
    const io = new IntersectionObserver(
      (entries) => {
        if (!entries.some((e) => e.isIntersecting)) return;
        io.disconnect();
        void thumbUrl(props.id).then((u) => live && setUrl(u));
      },
      { rootMargin: "200px" },
    );
    io.observe(el);
    return () => {
      live = false;
      io.disconnect();
    };
  }, [props.id]);
  return (
    <span ref={ref} className={props.className}>
      {url ? <img src={url} alt="" loading="lazy" /> : props.fallback}
    </span>
  );
}
