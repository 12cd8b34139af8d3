#!/usr/bin/python3
"""Writes tests/fixtures/browserconfig/bet_address_golden.json: start-address
cases with the normalised address (or null for a refusal), computed with
Python's own URI splitter (urllib.parse) and IDNA 2003 codec (encodings.idna).

Run with Debian's /usr/bin/python3 from the project root."""
import ipaddress
import json
import re
import urllib.parse

_LABEL = re.compile(r"^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$")
_SPACE = " \u0085\u00a0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000"


def normalize(value):
    if not isinstance(value, str) or len(value) > 4096:
        return None
    if any(ord(c) < 0x20 or ord(c) == 0x7F for c in value) or "\\" in value:
        return None
    try:
        parts = urllib.parse.urlsplit(value.strip(_SPACE))
        if parts.scheme.lower() != "https" or not parts.hostname:
            return None
        if parts.username is not None or parts.password is not None or "@" in parts.netloc:
            return None
        if parts.netloc.endswith(":"):
            return None
        host = parts.hostname.encode("idna").decode("ascii").lower().rstrip(".")
        labels = host.split(".")
        if len(host) > 253 or len(labels) < 2:
            return None
        if labels[-1].isdigit() and labels[-1].isascii():
            return None
        if re.fullmatch(r"0x[0-9a-f]*", labels[-1]):
            return None
        if not all(_LABEL.match(l) for l in labels):
            return None
        if host.endswith(".localhost") or host.endswith(".local"):
            return None
        try:
            ipaddress.ip_address(host)
            return None
        except ValueError:
            pass
        port_text = parts._hostinfo[1]
        authority = host
        if port_text:
            if not (port_text.isascii() and port_text.isdigit()):
                return None
            port = int(port_text)
            if not 1 <= port <= 65535:
                return None
            authority = f"{host}:{port}"
        return "https://" + authority + (parts.path or "/")
    except (ValueError, UnicodeError):
        return None


CASES = [
    "https://www.calvora.com/",
    "  HTTPS://Www.Example.COM  ",
    "https://example.com/Lobby/Roleta?x=1&y=2#frag",
    "https://example.com",
    "https://example.com?q=1",
    "https://example.com#top",
    "https://example.com/a%20b/ c",
    "http://example.com/",
    "ftp://example.com/",
    "example.com/path",
    "https:example.com",
    "https:///path",
    "https://",
    "//example.com/",
    "https://user@example.com/",
    "https://@example.com/",
    "https://user:pw@example.com/",
    "https://:pw@example.com/",
    "https://example.com:/",
    "https://example.com:443/",
    "https://example.com:0443/x",
    "https://example.com:65535/",
    "https://example.com:0/",
    "https://example.com:65536/",
    "https://example.com:44a/",
    "https://example.com:+443/",
    "https://example.com:99999999999999999999/",
    "https://bücher.example/",
    "https://BÜCHER.de/",
    "https://münchen.bücher.com/pfad",
    "https://пример.рф/",
    "https://例え.テスト/",
    "https://xn--bcher-kva.example/",
    "https://straße.de/",
    "https://ＥＸＡＭＰＬＥ．com/",
    "https://example。com/",
    "https://example.com./",
    "https://example.com../",
    "https://a..example.com/",
    "https://.example.com/",
    "https://localhost/",
    "https://localhost./",
    "https://LOCALHOST/",
    "https://app.localhost/",
    "https://printer.local/",
    "https://myserverlocal.com/",
    "https://example.notlocal/",
    "https://192.168.0.1/",
    "https://1.2.3.4:443/",
    "https://example.123/",
    "https://example.0x/",
    "https://example.0x1f/",
    "https://example.0xg1/",
    "https://[::1]/",
    "https://[2001:db8::1]:443/",
    "https://[::ffff:1.2.3.4]/",
    "https://[1.2.3.4]/",
    "https://[v1.example.com]/",
    "https://[example.com/",
    "https://example.com]/",
    "https://exa_mple.com/",
    "https://-example.com/",
    "https://example-.com/",
    "https://ex-ample.com/",
    "https://" + "a" * 63 + ".com/",
    "https://" + "a" * 64 + ".com/",
    "https://" + ".".join(["a" * 63] * 3) + "." + "b" * 61 + "/",
    "https://" + ".".join(["a" * 63] * 3) + "." + "b" * 62 + "/",
    "https://example.com/\tx",
    "https://example.com/\n",
    "https://example.com/\x7f",
    "\thttps://example.com/",
    "https://example.com/a\\b",
    "https:\\\\example.com/",
    "https://example.com/" + "a" * (4096 - 20),
    "https://example.com/" + "a" * (4096 - 19),
    " https://example.com/" + "a" * (4096 - 21) + " ",
    "https://ex\u2100ample.com/",
    "https://example.com/\u00e7\u00e3o",
    "https://\u00a0example.com/",
    "\u3000https://example.com/\u3000",
    "https://exam ple.com/",
    "https://xn--a.com/",
    "https://ü.xn--a.com/",
    "https://" + "ü" * 60 + ".com/",
    "https://\u200bexample.com/",
    "https://exa\u00admple.com/",
    "https://\u0627\u0644\u0639\u0631\u0628\u064a\u0629.com/",
    "https://a\u0627.com/",
    "https://example.c-m/",
    "https://1example.com/",
    "https://example.com:443:443/",
    "https://example.com?@evil.com/",
    "https://example.com#@evil.com/",
    "HtTpS://example.com/",
    "https+x://example.com/",
]


def main():
    rows = [{"url": c, "expected": normalize(c)} for c in CASES]
    with open("tests/fixtures/browserconfig/bet_address_golden.json", "w", encoding="utf-8") as f:
        json.dump(rows, f, ensure_ascii=True, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
