// PDF pages drawn by pdf.js into canvases: the desktop web view has no PDF
// plug-in of its own, and the same renderer serves every browser. The
// renderer and its worker are part of the build; nothing is fetched from
// elsewhere, and the documents' scripts never run.
import { useEffect, useRef, useState } from "react";
import { translate } from "../i18n/i18n";

type PdfJs = typeof import("pdfjs-dist");
let loading: Promise<PdfJs> | null = null;

function pdfjs(): Promise<PdfJs> {
  if (!loading) {
    loading = Promise.all([import("pdfjs-dist"), import("pdfjs-dist/build/pdf.worker.min.mjs?url")]).then(([lib, worker]) => {
      lib.GlobalWorkerOptions.workerSrc = worker.default;
      return lib;
    });
  }
  return loading;
}

// Pages are drawn when they come near the view; the first at once.
function Page(props: { doc: import("pdfjs-dist").PDFDocumentProxy; number: number; width: number }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const [size, setSize] = useState<{ w: number; h: number } | null>(null);
  const [near, setNear] = useState(props.number === 1);
  useEffect(() => {
    const el = canvas.current;
    if (!el || near) return;
    const io = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && setNear(true), { rootMargin: "800px" });
    io.observe(el);
    return () => io.disconnect();
  }, [near]);
  useEffect(() => {
    let task: { cancel(): void; promise: Promise<void> } | null = null;
    let live = true;
    void props.doc.getPage(props.number).then((page) => {
      if (!live) return;
      const base = page.getViewport({ scale: 1 });
      const scale = props.width / base.width;
      const viewport = page.getViewport({ scale: scale * (window.devicePixelRatio || 1) });
      setSize({ w: props.width, h: base.height * scale });
      const el = canvas.current;
      if (!el || !near) return;
      el.width = Math.floor(viewport.width);
      el.height = Math.floor(viewport.height);
      task = page.render({ canvas: el, viewport });
      task.promise.catch(() => undefined);
    });
    return () => {
      live = false;
      task?.cancel();
    };
  }, [props.doc, props.number, props.width, near]);
  return (
    <canvas
      ref={canvas}
      className="pdf-page"
      data-page={props.number}
      aria-label={translate("Página {0}", props.number)}
      style={size ? { width: size.w, height: size.h } : { width: props.width, height: props.width * 1.3 }}
    />
  );
}

export function PdfView(props: { data: Blob; onError: (message: string) => void }) {
  const [doc, setDoc] = useState<import("pdfjs-dist").PDFDocumentProxy | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(800);
  const onError = useRef(props.onError);
  onError.current = props.onError;

  useEffect(() => {
    let live = true;
    let opened: import("pdfjs-dist").PDFDocumentProxy | null = null;
    void (async () => {
      try {
        const lib = await pdfjs();
        const bytes = new Uint8Array(await props.data.arrayBuffer());
        opened = await lib.getDocument({ data: bytes, isEvalSupported: false, enableXfa: false }).promise;
        if (live) setDoc(opened);
        else void opened.destroy();
      } catch (e) {
        if (live) onError.current(translate("o arquivo PDF está danificado ou usa um formato que não consigo ler."));
      }
    })();
    return () => {
      live = false;
      void opened?.destroy();
    };
  }, [props.data]);

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const fit = () => setWidth(Math.max(200, Math.min(980, el.clientWidth - 32)));
    fit();
    const ro = new ResizeObserver(fit);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  return (
    <div className="pdf-view" ref={box} onClick={(e) => e.stopPropagation()}>
      {doc ? Array.from({ length: doc.numPages }, (_, i) => <Page key={i} doc={doc} number={i + 1} width={width} />) : <div className="spinner" />}
    </div>
  );
}
