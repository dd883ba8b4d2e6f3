#!/usr/bin/env python3
"""Writes the benchmark's fixture site into the directory given.

  blank.html   an almost empty page (evaluate, list-tabs)
  big.html     about 2 MB of HTML with quotes, newlines, entities and
               non-ASCII text, so that its JSON form carries escapes (get-html)
  tall.html    a 1280 px wide page, 20000 px tall (full-page screenshot)
  many.html    a page with 320 subresources from the same server: 110
               stylesheets, 100 scripts, 110 images (har-record)
  many.txt     the paths of many.html and its subresources, one per line
  click.html   a button below a screenful of text that counts its clicks
               (click)
  peers.html   a short form below a screenful of text: a field, a check
               box, a select and a button that counts its clicks (peers,
               form actions, waits)
  outline.html about 5,000 elements: sections with a heading, a table of
               links and a small form each (snapshot, snapshot --diff)
  frames.html  the same sections in the page, a same-origin frame
               (frame-a.html) and a cross-site one (frame-b.html)
               (snapshot-frames)
  drag.html    a slider whose knob follows the pointer held on it; the
               page counts the drags that ended (drag)

Output is deterministic; the files are rewritten only when they differ.
"""
import os
import struct
import sys
import zlib

N_CSS, N_JS, N_IMG = 110, 100, 110
BIG_TARGET = 2 * 1024 * 1024
TALL_PX = 20000


def write(path, data):
    if isinstance(data, str):
        data = data.encode("utf-8")
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except FileNotFoundError:
        pass
    with open(path, "wb") as f:
        f.write(data)


def png(r, g, b, w=8, h=8):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    raw = b"".join(b"\x00" + bytes((r, g, b)) * w for _ in range(h))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def big_page():
    head = ('<!DOCTYPE html>\n<html lang="es"><head><meta charset="utf-8"><title>Pagina grande</title>\n'
            '<style>.row{margin:2px 0}.k{color:#333}</style></head>\n<body>\n<h1>Catalogo "completo"</h1>\n')
    parts = [head]
    size = len(head.encode())
    i = 0
    while size < BIG_TARGET:
        row = (f'<div class="row" data-id="{i}" data-note=\'dice "hola"\'>\n'
               f'  <a href="/item?id={i}&amp;ref=lista" title="Articulo \\{i}\\">Articulo n.\u00ba {i}: '
               f'canci\u00f3n, ni\u00f1o, caf\u00e9 \u2014 \u65e5\u672c\u8a9e \U0001F600</a>\n'
               f'  <p class="k">Linea\tcon tabulador y &lt;etiquetas&gt; escapadas, precio {i * 7 % 1000},{i % 100:02d} '
               f'&euro; &mdash; texto de relleno para que la pagina pese lo que una pagina real.</p>\n</div>\n')
        parts.append(row)
        size += len(row.encode())
        i += 1
    parts.append("</body></html>\n")
    return "".join(parts)


def tall_page():
    colors = ["#f4f1de", "#e07a5f", "#3d405b", "#81b29a", "#f2cc8f"]
    out = ['<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>Pagina alta</title>\n'
           '<style>html,body{margin:0;padding:0}section{height:500px;padding:20px;box-sizing:border-box;'
           'font:16px sans-serif}</style></head>\n<body>\n']
    for i in range(TALL_PX // 500):
        out.append(f'<section style="background:{colors[i % len(colors)]}"><h2>Seccion {i}</h2>'
                   f'<p>{"Texto de la seccion. " * 20}</p></section>\n')
    out.append("</body></html>\n")
    return "".join(out)


def many_page():
    out = ['<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>Muchos recursos</title>\n'
           '<link rel="icon" href="data:,">\n']
    paths = ["/many.html"]
    for i in range(N_CSS):
        out.append(f'<link rel="stylesheet" href="/r/s{i}.css">\n')
        paths.append(f"/r/s{i}.css")
    out.append("</head>\n<body>\n<h1>Muchos recursos</h1>\n")
    for i in range(N_IMG):
        out.append(f'<img src="/r/i{i}.png" width="8" height="8" alt="">\n')
        paths.append(f"/r/i{i}.png")
    for i in range(N_JS):
        out.append(f'<script src="/r/j{i}.js"></script>\n')
        paths.append(f"/r/j{i}.js")
    out.append("</body></html>\n")
    return "".join(out), paths


def click_page():
    # The button sits below the first screen, as on a form, so that every
    # click scrolls to it; window.clicks counts the clicks that reached it.
    return ('<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>click</title>\n'
            '<style>body{margin:0;font:16px sans-serif}#filler{height:1200px}'
            'button{width:160px;height:40px}</style></head>\n<body>\n'
            '<div id="filler">Texto antes del boton.</div>\n'
            '<button id="go" onclick="window.clicks=(window.clicks||0)+1">Enviar</button>\n'
            '<div style="height:1200px"></div>\n</body></html>\n')


def drag_page():
    # A slider driven by pointer events, as a page's framework makes one:
    # the knob follows the pointer while it is held; window.drags counts
    # the releases, the knob's left is where the last one was.
    return ('<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>drag</title>\n'
            '<style>body{margin:0}#track{position:absolute;left:20px;top:100px;width:400px;height:20px;'
            'background:#eee}#knob{position:absolute;left:0;top:0;width:20px;height:20px;background:#333}'
            '</style></head>\n<body>\n<div id="track"><div id="knob"></div></div>\n<script>\n'
            'window.drags = 0; let held = false;\n'
            "knob.addEventListener('pointerdown', e => { held = true; knob.setPointerCapture(e.pointerId); });\n"
            "knob.addEventListener('pointermove', e => { if (!held) return;\n"
            "  const v = Math.max(0, Math.min(380, Math.round(e.clientX - track.getBoundingClientRect().left - 10)));\n"
            "  knob.style.left = v + 'px'; });\n"
            "knob.addEventListener('pointerup', () => { held = false; drags++; });\n"
            '</script>\n</body></html>\n')


def peers_page():
    # What the peers and the form actions act on: a button below the first
    # screen that counts its clicks, a text field, a check box and a select.
    return ('<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>peers</title>\n'
            '<style>body{margin:0;font:16px sans-serif}#filler{height:1200px}'
            'button{width:160px;height:40px}</style></head>\n<body>\n'
            '<div id="filler">Texto antes del formulario.</div>\n'
            '<form onsubmit="return false">\n'
            '<label>Nombre <input id="name" name="name"></label>\n'
            '<label><input type="checkbox" id="agree" name="agree"> Acepto</label>\n'
            '<label>Color <select id="pick" name="pick"><option value="a">rojo</option>'
            '<option value="b">verde</option></select></label>\n'
            '<button type="button" id="go" onclick="window.clicks=(window.clicks||0)+1">Enviar</button>\n'
            '</form>\n<div style="height:1200px"></div>\n</body></html>\n')


def outline_page(sections=range(50), title="outline", tail=""):
    # 50 sections of a heading, a paragraph, a 10x3 table of links and a
    # form of two fields, a select and a button: about 100 elements and 34
    # controls each.
    out = [f'<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>{title}</title></head><body>\n']
    for s in sections:
        out.append(f'<section><h2>Section {s}</h2><p>Text of section {s}, with <b>bold</b> words.</p>\n<table>')
        for r in range(10):
            out.append("<tr>" + "".join(f'<td><a href="/item/{s}/{r}/{c}">Item {s}.{r}.{c}</a></td>' for c in range(3))
                       + "</tr>")
        out.append(f'</table>\n<form><label>Name <input name="n{s}"></label> <label>Mail <input type="email" '
                   f'name="m{s}"></label> <select name="s{s}"><option>a</option><option>b</option></select> '
                   f'<button type="button">Send {s}</button></form></section>\n')
    out.append(tail + "</body></html>\n")
    return "".join(out)


def frames_page():
    # outline.html's 50 sections in three documents: 10 in the page, 20
    # in a frame of the same origin and 20 in a frame of another site (the
    # page's host name swapped between 127.0.0.1 and localhost), which the
    # browser runs in a process of its own.
    tail = ('<iframe id="same" title="same" src="/frame-a.html" width="1000" height="800"></iframe>\n'
            '<iframe id="other" title="other" width="1000" height="800"></iframe>\n'
            '<script>document.getElementById("other").src = location.protocol + "//" + '
            '(location.hostname === "localhost" ? "127.0.0.1" : "localhost") + ":" + location.port + '
            '"/frame-b.html";</script>\n')
    return outline_page(range(10), "frames", tail)


def main():
    root = sys.argv[1]
    os.makedirs(os.path.join(root, "r"), exist_ok=True)
    write(os.path.join(root, "blank.html"),
          '<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>blank</title></head><body></body></html>\n')
    write(os.path.join(root, "big.html"), big_page())
    write(os.path.join(root, "tall.html"), tall_page())
    write(os.path.join(root, "click.html"), click_page())
    write(os.path.join(root, "outline.html"), outline_page())
    write(os.path.join(root, "frames.html"), frames_page())
    write(os.path.join(root, "frame-a.html"), outline_page(range(10, 30), "frame a"))
    write(os.path.join(root, "frame-b.html"), outline_page(range(30, 50), "frame b"))
    write(os.path.join(root, "peers.html"), peers_page())
    write(os.path.join(root, "drag.html"), drag_page())
    page, paths = many_page()
    write(os.path.join(root, "many.html"), page)
    write(os.path.join(root, "many.txt"), "".join(p + "\n" for p in paths))
    for i in range(N_CSS):
        write(os.path.join(root, "r", f"s{i}.css"), f".c{i}{{color:#{i * 2654435761 % 0xFFFFFF:06x}}}\n")
    for i in range(N_JS):
        write(os.path.join(root, "r", f"j{i}.js"), f"window.__n = (window.__n || 0) + 1; // {i}\n")
    for i in range(N_IMG):
        write(os.path.join(root, "r", f"i{i}.png"), png(i * 37 % 256, i * 91 % 256, i * 53 % 256))


if __name__ == "__main__":
    main()
