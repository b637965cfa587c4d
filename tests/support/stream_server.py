#!/usr/bin/env python3
"""A small radio station for the stream tests, good and bad, on 127.0.0.1.

  stream_server.py PORTFILE SOUND.mp3 [--tls CERT KEY] [--seconds N]

(--seconds: how long SOUND.mp3 plays, so that it is sent at its own pace; else at 16000
bytes a second, about 128 kbit/s.)

Writes the port it listens on into PORTFILE, then serves:
  /radio.mp3   SOUND.mp3 over and over at about its bit rate, with ICY metadata (interval 8000)
               when asked for it; the title changes every 2 s ("Song 1", "Song 2", ...)
  /plain.mp3   the same without metadata
  /latin1.mp3  titles in Windows-1252 ("Café Ünïcode")
  /cut.mp3     2 s of sound, then the connection drops; later requests are refused (404)
  /blip.mp3    2 s of sound, then the connection drops; the next request plays on
  /html        a web page (text/html)
  /404         not found
  /loop        redirects to itself
  /ftp         redirects to an ftp:// address
  /silent      answers nothing at all
  /stall.mp3   2 s of sound, then nothing more (the connection stays open); later requests
               are answered, and then nothing comes
  /noise       audio/mpeg that is random bytes, for ever
"""
import http.server
import os
import socketserver
import ssl
import sys
import threading
import time

METAINT = 8000
CHUNK = 4000


def meta_block(title: bytes) -> bytes:
    body = b"StreamTitle='" + title + b"';StreamUrl='';"
    n = (len(body) + 15) // 16
    return bytes([n]) + body.ljust(16 * n, b"\0")


class State:
    sound = b""
    rate = 16000
    cut_served = False
    blip_served = 0
    stall_served = 0
    lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def stream(self, metadata: bool, seconds=None, titles=None, stall=False, stall_after=2):
        self.send_response(200)
        self.send_header("Content-Type", "audio/mpeg")
        self.send_header("icy-name", "Test Station")
        if metadata:
            self.send_header("icy-metaint", str(METAINT))
        self.end_headers()
        rate = State.rate  # bytes a second
        sent = 0
        pos = 0
        to_meta = METAINT
        start = time.monotonic()
        song = 0
        try:
            while seconds is None or sent < rate * seconds:
                if stall and sent >= rate * stall_after:
                    time.sleep(3600)
                piece = State.sound[pos:pos + CHUNK]
                if not piece:
                    pos = 0
                    continue
                pos += len(piece)
                out = b""
                while piece:
                    if not metadata:
                        out += piece
                        break
                    k = min(to_meta, len(piece))
                    out += piece[:k]
                    piece = piece[k:]
                    to_meta -= k
                    if to_meta == 0:
                        now_song = int((time.monotonic() - start) / 2) + 1
                        if now_song != song:
                            song = now_song
                            text = titles.encode("cp1252") if titles else b"Song"
                            out += meta_block(text + b" %d" % song)
                        else:
                            out += b"\0"
                        to_meta = METAINT
                self.wfile.write(out)
                sent += CHUNK
                # A second's worth at once at the start (as servers' bursts do), then real time.
                ahead = sent / rate - (time.monotonic() - start)
                if ahead > 1.0:
                    time.sleep(ahead - 1.0)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def do_GET(self):
        icy = self.headers.get("Icy-MetaData") == "1"
        path = self.path
        if path == "/radio.mp3":
            self.stream(icy)
        elif path == "/plain.mp3":
            self.stream(False)
        elif path == "/latin1.mp3":
            self.stream(icy, titles="Caf\u00e9 \u00dcn\u00efcode")
        elif path == "/cut.mp3":
            with State.lock:
                served, State.cut_served = State.cut_served, True
            if served:
                self.send_error(404)
            else:
                self.stream(icy, seconds=2)
        elif path == "/blip.mp3":
            with State.lock:
                State.blip_served += 1
                first = State.blip_served == 1
            self.stream(icy, seconds=2 if first else None)
        elif path == "/stall.mp3":
            with State.lock:
                State.stall_served += 1
                first = State.stall_served == 1
            self.stream(icy, stall=True, stall_after=2 if first else 0)
        elif path == "/html":
            body = b"<html><body>Listen live!</body></html>"
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif path == "/loop":
            self.send_response(302)
            self.send_header("Location", "/loop")
            self.end_headers()
        elif path == "/ftp":
            self.send_response(302)
            self.send_header("Location", "ftp://127.0.0.1/x.mp3")
            self.end_headers()
        elif path == "/silent":
            time.sleep(3600)
        elif path == "/noise":
            self.send_response(200)
            self.send_header("Content-Type", "audio/mpeg")
            self.end_headers()
            try:
                while True:
                    self.wfile.write(os.urandom(16000))
                    time.sleep(0.05)
            except (BrokenPipeError, ConnectionResetError):
                pass
        else:
            self.send_error(404)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    portfile, sound = sys.argv[1], sys.argv[2]
    with open(sound, "rb") as f:
        State.sound = f.read()
    server = Server(("127.0.0.1", 0), Handler)
    args = sys.argv[3:]
    if "--seconds" in args:
        State.rate = len(State.sound) / float(args[args.index("--seconds") + 1])
    if "--tls" in args:
        at = args.index("--tls")
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args[at + 1], args[at + 2])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(portfile + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(portfile + ".tmp", portfile)
    server.serve_forever()


if __name__ == "__main__":
    main()
