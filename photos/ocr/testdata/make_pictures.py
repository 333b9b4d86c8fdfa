#!/usr/bin/env python3
"""Pictures with known text, made with ImageMagick for the text reading tests
and its benchmark: clean pages, photographed-looking receipts (turned a
little, noisy, blurred, JPEG), screenshots and one very large picture.

usage: make_pictures.py OUTDIR [--set test|bench]

Writes the pictures into OUTDIR and OUTDIR/expected.json: {file: text}.
Exits 2 when ImageMagick or the DejaVu fonts are missing.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys

FONTS = "/usr/share/fonts/truetype/dejavu/"
SANS = FONTS + "DejaVuSans.ttf"
MONO = FONTS + "DejaVuSansMono.ttf"
SERIF = FONTS + "DejaVuSerif.ttf"

PAGE = ("Recibo de pagamento número 2024\n"
        "Serviço de manutenção elétrica residencial\n"
        "Instalação de tomadas e iluminação na cozinha\n"
        "Valor total pago em dinheiro: 1.250,00 reais\n"
        "São Paulo, 15 de março de 2024")

RECEIPT = ("SUPERMERCADO BOA ESPERANÇA\n"
           "CNPJ 12.345.678/0001-90\n"
           "CIMENTO CP II 50KG     32,90\n"
           "AREIA MÉDIA SACO       12,50\n"
           "FEIJÃO CARIOCA 1KG      8,79\n"
           "AÇÚCAR CRISTAL 5KG     21,45\n"
           "TOTAL                  75,64\n"
           "OBRIGADO PELA PREFERÊNCIA")

SCREEN = ("Configurações do aplicativo\n"
          "Notificações de mensagens novas\n"
          "Privacidade e segurança da conta\n"
          "Armazenamento e uso de dados móveis")

WIDE = ("Orçamento da obra: reforma do telhado\n"
        "Telhas cerâmicas, madeira e mão de obra")

THREE = "Bom dia Brasil"

BENCH_EXTRA = [
    ("contract.png", SERIF, 30, "white", "black",
     "Contrato de locação residencial\n"
     "O locatário pagará o aluguel até o quinto dia útil\n"
     "A multa por atraso será de dez por cento\n"
     "Cuiabá, Mato Grosso, vinte de julho de 2023"),
    ("menu.png", SANS, 34, "#fff8e7", "#3a2a10",
     "Cardápio do dia\n"
     "Feijoada completa com arroz e couve\n"
     "Galinhada caipira com pequi\n"
     "Suco de maracujá natural\n"
     "Pudim de leite condensado"),
    ("notice.png", SANS, 40, "#eef4ff", "#102040",
     "Aviso aos moradores do condomínio\n"
     "A água será desligada na quinta-feira\n"
     "das oito horas até o meio-dia"),
]


# One thread each: ImageMagick's OpenMP threads spin while they wait, which
# on a loaded machine costs far more than they save on these small pictures.
ENV = dict(os.environ, OMP_THREAD_LIMIT="1", MAGICK_THREAD_LIMIT="1")


def convert(*args):
    subprocess.run(["convert", *args], check=True, stdout=subprocess.DEVNULL, env=ENV)


def label(path, font, size, background, fill, text, width=None, extra=()):
    args = []
    if width:
        args += ["-size", "%dx" % width]
    args += ["-background", background, "-fill", fill, "-font", font, "-pointsize", str(size),
             "-bordercolor", background, "label:" + text.replace("\\", "\\\\"), "-border", "40"]
    convert(*args, *extra, path)


def receipt(path, text, angle, seed):
    # Mono type on off-white paper, turned, grainy and a little out of focus,
    # saved as a phone would.
    label(path, MONO, 30, "#f4f1e8", "#202020", text,
          extra=["-background", "#b8b4a8", "-rotate", str(angle), "-seed", str(seed), "-attenuate", "0.35",
                 "+noise", "Gaussian", "-blur", "0x0.8", "-quality", "70"])


def screenshot(path, text):
    # A header bar with white title over the light list, as a phone shows it.
    label(path, SANS, 30, "white", "#222222", text,
          extra=["-gravity", "north", "-background", "#1565c0", "-splice", "0x120", "-fill", "white",
                 "-font", SANS, "-pointsize", "38", "-annotate", "+0+35", "Ajustes"])
    return "Ajustes\n" + text


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("outdir")
    ap.add_argument("--set", choices=["test", "bench"], default="test")
    args = ap.parse_args()
    if not shutil.which("convert") or not os.path.exists(SANS) or not os.path.exists(MONO):
        print("ImageMagick (convert) or the DejaVu fonts are missing", file=sys.stderr)
        return 2
    os.makedirs(args.outdir, exist_ok=True)
    out = lambda name: os.path.join(args.outdir, name)
    expected = {}

    label(out("page.png"), SANS, 36, "white", "black", PAGE)
    expected["page.png"] = PAGE
    receipt(out("receipt.jpg"), RECEIPT, 2.5, 7)
    expected["receipt.jpg"] = RECEIPT
    # 3,900 pixels wide: read at 1,800.
    label(out("wide.png"), SERIF, 150, "white", "#333333", WIDE, extra=["-extent", "3900x"])
    expected["wide.png"] = WIDE
    label(out("three_words.png"), SANS, 48, "white", "black", THREE)
    expected["three_words.png"] = ""
    if args.set == "bench":
        expected["screenshot.png"] = screenshot(out("screenshot.png"), SCREEN)
        receipt(out("receipt_left.jpg"), RECEIPT, -3.5, 11)
        expected["receipt_left.jpg"] = RECEIPT
        label(out("page_small.jpg"), SANS, 22, "white", "black", PAGE, extra=["-quality", "85"])
        expected["page_small.jpg"] = PAGE
        for name, font, size, background, fill, text in BENCH_EXTRA:
            label(out(name), font, size, background, fill, text)
            expected[name] = text
    with open(out("expected.json"), "w", encoding="utf-8") as f:
        json.dump(expected, f, ensure_ascii=False, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
