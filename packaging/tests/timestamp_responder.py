"""RFC 3161 time-stamping servers on 127.0.0.1 for the signing tests.

TimestampAuthority makes a throwaway certificate authority and a time-stamping
certificate issued by it (extended key usage: time stamping, critical), with
openssl. Responder serves it over HTTP: each POSTed time-stamp query is
answered by `openssl ts -reply`. A refusing Responder answers every query
with HTTP 403. Both serve from a thread of the calling process until stop();
each reply is bounded in time.
"""
import http.server
import os
import subprocess
import threading

OPENSSL_TIMEOUT = 60

TSA_CONFIG = """\
[ tsa ]
default_tsa = orvella_test_tsa

[ orvella_test_tsa ]
serial = {serial}
crypto_device = builtin
signer_cert = {certificate}
signer_key = {key}
signer_digest = sha256
certs = {ca_certificate}
default_policy = 1.3.6.1.4.1.55555.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


def openssl(*args, input=None):
    subprocess.run(["openssl", *args], input=input, check=True,
                   capture_output=True, timeout=OPENSSL_TIMEOUT)


class TimestampAuthority:
    """A CA (ca.pem, the trust anchor for verification) and a time-stamping
    certificate it issued, below |folder|."""

    def __init__(self, folder):
        os.makedirs(folder, exist_ok=True)
        self.folder = folder
        self.ca_certificate = os.path.join(folder, "ca.pem")
        ca_key = os.path.join(folder, "ca-key.pem")
        key = os.path.join(folder, "tsa-key.pem")
        certificate = os.path.join(folder, "tsa.pem")
        request = os.path.join(folder, "tsa.csr")
        extensions = os.path.join(folder, "tsa.ext")
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes",
                "-keyout", ca_key, "-out", self.ca_certificate, "-days", "2",
                "-subj", "/CN=orvella test time-stamping CA",
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        openssl("req", "-new", "-newkey", "rsa:2048", "-nodes",
                "-keyout", key, "-out", request,
                "-subj", "/CN=orvella test time-stamping authority")
        with open(extensions, "w") as f:
            f.write("basicConstraints=critical,CA:FALSE\n"
                    "keyUsage=critical,digitalSignature\n"
                    "extendedKeyUsage=critical,timeStamping\n")
        openssl("x509", "-req", "-in", request, "-CA", self.ca_certificate,
                "-CAkey", ca_key, "-CAcreateserial", "-days", "2",
                "-extfile", extensions, "-out", certificate)
        serial = os.path.join(folder, "tsa-serial")
        with open(serial, "w") as f:
            f.write("01\n")
        self.config = os.path.join(folder, "tsa.cnf")
        with open(self.config, "w") as f:
            f.write(TSA_CONFIG.format(serial=serial, certificate=certificate,
                                      key=key,
                                      ca_certificate=self.ca_certificate))
        self.lock = threading.Lock()

    def reply(self, query):
        """The DER time-stamp response to the DER |query|."""
        with self.lock:
            query_file = os.path.join(self.folder, "query.tsq")
            reply_file = os.path.join(self.folder, "reply.tsr")
            with open(query_file, "wb") as f:
                f.write(query)
            openssl("ts", "-reply", "-config", self.config,
                    "-queryfile", query_file, "-out", reply_file)
            with open(reply_file, "rb") as f:
                return f.read()


class Responder:
    """An HTTP server on 127.0.0.1 (a free port) answering time-stamp
    queries with |authority|, or refusing them all when it is None. The
    queries it received are counted in |queries|."""

    def __init__(self, authority=None):
        responder = self
        self.queries = 0

        class Handler(http.server.BaseHTTPRequestHandler):
            timeout = OPENSSL_TIMEOUT

            def do_POST(self):
                length = int(self.headers.get("Content-Length", 0))
                query = self.rfile.read(length)
                responder.queries += 1
                if authority is None:
                    self.send_error(403, "time stamping refused")
                    return
                try:
                    answer = authority.reply(query)
                except subprocess.SubprocessError:
                    self.send_error(500, "openssl ts -reply failed")
                    return
                self.send_response(200)
                self.send_header("Content-Type",
                                 "application/timestamp-reply")
                self.send_header("Content-Length", str(len(answer)))
                self.end_headers()
                self.wfile.write(answer)

            def log_message(self, *args):
                pass

        class Server(http.server.ThreadingHTTPServer):
            def handle_error(self, request, client_address):
                # A client that hangs up early (after a refusal) is no
                # failure of the server's; the tests judge the client.
                pass

        self.server = Server(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        self.thread = threading.Thread(target=self.server.serve_forever,
                                       daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(timeout=OPENSSL_TIMEOUT)
