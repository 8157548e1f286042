"""A stand-in backend: serves a folder on a free port of 127.0.0.1 and
announces itself on its standard output as the shell expects."""
import functools
import http.server
import sys

handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
handler.log_message = lambda *args: None
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
print("ZIROREZ_READY http://127.0.0.1:%d/" % server.server_address[1], flush=True)
server.serve_forever()
