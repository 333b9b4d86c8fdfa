// This device's photo analysis as the page shows it: the progress banner
// (People page, and compact elsewhere) and the cards of the Photos settings
// with the switches for faces and for things and text, the device's
// analysis mode and where each analysis stands. The core runs the analysis; this renders
// its status and sends the user's choices.
import { useEffect, useState } from "react";
import { translate } from "../i18n/i18n";
import { confirmAction } from "../shell/dialogs";
import { notify } from "../shell/services";
import { Card, Row, Switch } from "../settings/SettingsPage";
import { analysis, onAnalysis, onPhotosChanged, photos, type AnalysisMode, type AnalysisStatus, type Summary } from "./client";

export function useAnalysis(): AnalysisStatus | null {
  const [status, setStatus] = useState<AnalysisStatus | null>(null);
  useEffect(() => {
    let live = true;
    const load = () => void analysis.status().then((s) => live && setStatus(s), () => undefined);
    load();
    const offStatus = onAnalysis((s) => live && setStatus(s));
    const offPhotos = onPhotosChanged(load);
    return () => {
      live = false;
      offStatus();
      offPhotos();
    };
  }, []);
  return status;
}

function processorText(backend: string): string {
  return backend === "webgl" ? translate(" · usando a placa de vídeo") : translate(" · usando o processador (mais lento)");
}

// The banner: progress while a pass runs, the error that stopped one, or the
// photos left to another device.
export function AnalysisBanner(props: { status: AnalysisStatus | null; compact?: boolean }) {
  const s = props.status;
  if (!s) return null;
  if (s.running && s.total > 0) {
    return (
      <div className="banner analysis-banner" role="status">
        {translate("Analisando as fotos (rostos, coisas e textos)…")} {s.done} {translate("de")} {s.total}
        {!props.compact && processorText(s.backend)}
        <progress max={s.total} value={s.done} />
      </div>
    );
  }
  if (s.error) {
    return (
      <div className="banner analysis-banner error" role="status">
        {translate("Não foi possível analisar os rostos neste aparelho:")} {translate(s.error)}
      </div>
    );
  }
  if (s.elsewhere > 0 && !props.compact) {
    return (
      <div className="banner analysis-banner" role="status">
        {s.mode === "off"
          ? translate("{0} fotos ainda não foram analisadas. Este aparelho não analisa rostos; abra o Pelagon no computador para analisar.", s.elsewhere)
          : translate("{0} fotos não estão neste celular e serão analisadas quando o Pelagon estiver aberto no computador (ou ative “Analisar também baixando as fotos” nas configurações).", s.elsewhere)}
      </div>
    );
  }
  return null;
}

const MODES: [AnalysisMode, string, string][] = [
  ["on", "Analisar também baixando as fotos", "Analisa todas as fotos que faltam (baixa do Telegram as que não estão aqui, sem guardar)."],
  ["local", "Só fotos que estão neste aparelho", "Só as fotos que ainda estão neste aparelho, sem gastar internet."],
  ["off", "Não analisar aqui", "Não analisa aqui; outro aparelho faz a análise e este só recebe o resultado."],
];

function failed(e: Error) {
  notify(translate("Não foi possível concluir: {0}", e.message));
}

async function switchFaces(on: boolean) {
  if (on) return void (await photos.setPrefs({ faces: true }).catch(failed));
  const ok = await confirmAction({
    title: translate("Desligar o reconhecimento de rostos?"),
    text: translate("Os nomes, os grupos de pessoas e a análise de todas as fotos serão apagados, aqui e nos outros aparelhos. As fotos não são afetadas."),
    button: translate("Desligar e apagar"),
    danger: true,
  });
  if (!ok) return;
  await photos.setPrefs({ faces: false }).then(() => notify(translate("Reconhecimento de rostos desligado")), failed);
}

async function switchThings(on: boolean) {
  if (on) return void (await photos.setPrefs({ things: true }).catch(failed));
  const ok = await confirmAction({
    title: translate("Desligar coisas e textos?"),
    text: translate("As categorias e os textos lidos de todas as fotos serão apagados, aqui e nos outros aparelhos. As fotos não são afetadas."),
    button: translate("Desligar e apagar"),
    danger: true,
  });
  if (!ok) return;
  await photos.setPrefs({ things: false }).then(() => notify(translate("Coisas e textos desligados")), failed);
}

// The analysis cards of "Configurações das Fotos": what the analysis found
// and how it runs on this device.
export function AnalysisSettings(props: { summary: Summary | null; openPeople: () => void }) {
  const status = useAnalysis();
  const prefs = props.summary?.prefs;
  if (!prefs || !status) return null;
  const mode = MODES.find(([m]) => m === status.mode) ?? MODES[0];
  return (
    <div className="photos-view settings-page analysis-settings">
      <Card title={translate("Análise das fotos")}>
        <p>
          <strong>{translate("Datas e locais")}</strong>{" "}
          {status.dates} {translate("fotos antigas já analisadas. O resultado fica no seu Telegram e vale para todos os aparelhos.")}
        </p>
      </Card>
      <Card title={translate("Pessoas (reconhecimento de rostos)")}>
        <Row id="photos-faces" label={translate("Reconhecer rostos")}
          text={translate("Agrupa as fotos por pessoa. A análise roda nos seus aparelhos e só o resultado (quem aparece em qual foto) vai para o seu Telegram. Desligar apaga todos os dados de rostos, em todos os aparelhos.")}>
          <Switch id="photos-faces" label={translate("Reconhecer rostos")} checked={prefs.faces} onChange={(on) => void switchFaces(on)} />
        </Row>
        {prefs.faces && (
          <>
            <Row id="photos-analysis-mode" label={translate("Analisar neste aparelho")} text={translate(mode[2])}>
              <select id="photos-analysis-mode" value={status.mode}
                onChange={(e) => void analysis.setMode(e.target.value as AnalysisMode).catch(failed)}>
                {MODES.map(([m, label]) => <option key={m} value={m}>{translate(label)}</option>)}
              </select>
            </Row>
            <p className="analysis-situation">
              <strong>{translate("Situação")}</strong>{" "}
              {status.faces} {translate("fotos já analisadas (por qualquer aparelho).")}
              {status.running && status.total > 0 &&
                translate(" Analisando agora: {0} de {1}{2}.", status.done, status.total,
                  status.backend === "webgl" ? translate(" (placa de vídeo)") : translate(" (processador)"))}
              {!status.running && status.elsewhere > 0 && translate(" {0} ficam para outro aparelho.", status.elsewhere)}
              {status.error && <>{translate(" Erro: ")}{translate(status.error)}</>}
            </p>
            <button onClick={props.openPeople}>{translate("Ver pessoas")}</button>
          </>
        )}
      </Card>
      <Card title={translate("Coisas e texto nas fotos")}>
        <Row id="photos-things" label={translate("Reconhecer coisas e ler textos")}
          text={translate("Separa as fotos em documentos, comida, carros, animais, paisagens, obras, festas… e lê o texto de documentos, recibos e prints para a pesquisa achar (ex.: “nota fiscal cimento”). Roda no aparelho, junto com a análise de rostos. Desligar apaga esses dados.")}>
          <Switch id="photos-things" label={translate("Reconhecer coisas e ler textos")} checked={prefs.things} onChange={(on) => void switchThings(on)} />
        </Row>
        {prefs.things && (
          <>
            <p className="analysis-situation">
              <strong>{translate("Situação")}</strong>{" "}
              {status.things} {translate("fotos já analisadas ·")} {status.withText} {translate("com texto lido.")}
            </p>
            {status.thingsUnavailable && (
              <p className="muted analysis-unavailable">
                {translate("Separar por coisas não está disponível neste aparelho: {0}.", translate(status.thingsUnavailable))}
              </p>
            )}
            {status.textUnavailable && (
              <p className="muted analysis-unavailable">
                {translate("Ler textos não está disponível neste aparelho: {0}.", translate(status.textUnavailable))}
              </p>
            )}
          </>
        )}
      </Card>
    </div>
  );
}
