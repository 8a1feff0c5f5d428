"""The service coding: AES-256-CBC without padding (zero-filled to whole
blocks) and Base64, through the openssl command so that the program's own
cipher is checked against another implementation."""

import base64
import subprocess


class Coding:
    def __init__(self, key_b64, iv_b64):
        self.key_hex = base64.b64decode(key_b64).hex()
        self.iv_hex = base64.b64decode(iv_b64).hex()

    def _openssl(self, data, decrypt):
        args = ["openssl", "enc", "-aes-256-cbc", "-nopad", "-K", self.key_hex, "-iv", self.iv_hex]
        if decrypt:
            args.append("-d")
        return subprocess.run(args, input=data, capture_output=True, check=True).stdout

    def encode(self, plain: bytes, filler: bytes = b"") -> str:
        """Base64 of the ciphertext of plain + filler, zero-filled to 16."""
        data = plain + filler
        data += b"\0" * (-len(data) % 16)
        if not data:
            return ""
        return base64.b64encode(self._openssl(data, False)).decode("ascii")

    def value(self, text: str) -> str:
        """A single coded value: text, "##", filler."""
        return self.encode(text.encode("ascii") + b"##", b"filler")

    def pair(self, first: str, second: str) -> str:
        """A coded pair: first, "##", second, "$$", filler."""
        return self.encode(first.encode("ascii") + b"##" + second.encode("ascii") + b"$$", b"xx")

    def decode(self, text: str) -> bytes:
        """The plaintext of a coded parameter, zero padding removed."""
        raw = base64.b64decode(text)
        if not raw:
            return b""
        return self._openssl(raw, True).rstrip(b"\0")
