#!/usr/bin/python3
"""Writes the provider frame fixtures under tests/fixtures/frames/.

Each provider file is a JSON object {"cases": [...]}; a case has "name", "url",
"data" (the captured frame text) and "expect" (the winning number or null). Cases
of the stateful readers run in file order after a reset of the reader's memory.
The Playtech file holds message bytes in hex; the test encodes them as captures.
The fuzz seed corpus (corpus/) gets one file per frame: url, a NUL byte, data.
"""
import base64
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "fixtures", "frames")

PT_URL = "wss://gs7.ptlive.net/game"
EVO_URL = "wss://babylon.evo-games.com/public/roulette/player/game/socket"
PRAG_URL = "wss://gs3.pragmaticplaylive.net/game"
EZ_URL = "wss://engine.live.ezugi.com/gameserver/eta/clients?tableId=1000"
SKY_URL = "wss://live.skywindgroup.com/socket.io/?EIO=4&transport=websocket"
MASKED_URL = "wss://ws.casino-masked.example/socket"


def j(obj):
    return json.dumps(obj, separators=(",", ":"))


def case(name, url, data, expect):
    return {"name": name, "url": url, "data": data, "expect": expect}


def playtech():
    method = b"pt.live.game/gameRoundOver/1.0"
    head = bytes([0x0A, len(method)]) + method
    start = b"pt.live.game/gameRoundStart/1.0"
    start_head = bytes([0x0A, len(start)]) + start
    rows = [
        ("round over 26", head + bytes([0x1A, 4, 0x0A, 2, 0x10, 0x7E]), 26),
        ("round over 34", head + bytes([0x1A, 5, 0x0A, 3, 0x10, 0x86, 0x01]), 34),
        ("round over 0", head + bytes([0x1A, 4, 0x0A, 2, 0x10, 0x64]), 0),
        ("round over 36", head + bytes([0x1A, 5, 0x0A, 3, 0x10, 0x88, 0x01]), 36),
        ("varint 137 out of range", head + bytes([0x1A, 5, 0x0A, 3, 0x10, 0x89, 0x01]), None),
        ("varint 99 out of range", head + bytes([0x1A, 4, 0x0A, 2, 0x10, 0x63]), None),
        ("first occurrence decides", head + bytes([0x1A, 4, 0x0A, 2, 0x10, 0x63, 0x1A, 4, 0x0A, 2, 0x10, 0x7E]), None),
        ("varint cut by the end", head + bytes([0x1A, 5, 0x0A, 3, 0x10, 0x86]), None),
        ("pattern at the very end", head + bytes([0x1A, 4, 0x0A, 2, 0x10]), None),
        ("round start method", start_head + bytes([0x1A, 4, 0x0A, 2, 0x10, 0x7E]), None),
        ("other fields before the result", head + bytes([0x12, 3, 0x61, 0x62, 0x63, 0x1A, 4, 0x0A, 2, 0x10, 0x70]), 12),
        ("name length past the end", bytes([0x0A, 0x40]) + method, None),
        ("empty method name", bytes([0x0A, 0x00, 0x1A, 4, 0x0A, 2, 0x10, 0x7E]), None),
    ]
    return {"cases": [{"name": n, "url": "", "hex": b.hex(), "expect": e} for n, b, e in rows]}


def evolution():
    win20 = {"type": "roulette.winSpots", "args": {"code": "20", "description": "20 Black",
                                                   "result": [{"number": "20"}]}}
    def spots(args):
        return j({"type": "roulette.winSpots", "args": args})
    return {"cases": [
        case("win spots 20", EVO_URL, j(win20), 20),
        case("win spots 20, empty url", "", j(win20), 20),
        case("win spots 20, upper-case host", EVO_URL.upper(), j(win20), 20),
        case("win spots 20, pragmatic url", PRAG_URL, j(win20), None),
        case("result element before code", EVO_URL, spots({"result": [{"number": 7}], "code": "20"}), 7),
        case("unreadable element falls to code", EVO_URL, spots({"result": [{"number": "x"}], "code": "20"}), 20),
        case("37 and no code", EVO_URL, spots({"result": [{"number": 37}]}), None),
        case("bare text element", EVO_URL, spots({"result": ["20"]}), 20),
        case("empty result, code 5", EVO_URL, spots({"result": [], "code": 5}), 5),
        case("number true", EVO_URL, spots({"result": [{"number": True}]}), 1),
        case("number false", EVO_URL, spots({"result": [{"number": False}]}), 0),
        case("number 36.9", EVO_URL, spots({"result": [{"number": 36.9}]}), 36),
        case("number 37.0", EVO_URL, spots({"result": [{"number": 37.0}]}), None),
        case("table state carries no number", EVO_URL,
             j({"type": "roulette.tableState", "args": {"state": "GAME_RESOLVED", "result": [{"number": "20"}]}}), None),
        case("blank before the brace", EVO_URL, " " + j(win20), None),
        case("truncated json", EVO_URL, j(win20)[:-3], None),
        case("no args", EVO_URL, j({"type": "roulette.winSpots"}), None),
        case("same spin twice, first", EVO_URL, j(win20), 20),
        case("same spin twice, second", EVO_URL, j(win20), 20),
    ]}


def pragmatic():
    def res(**kw):
        return j({"gameresult": kw})
    final = dict(score="30", pre="false", color="red", id="12345678901", seq=4411, value="30 Red")
    cases = [
        case("final result", PRAG_URL, res(**final), 30),
        case("same result again", PRAG_URL, res(**final), None),
        case("empty url", "", res(**dict(final, id="12345678902")), 30),
        case("evolution url", EVO_URL, res(**dict(final, id="12345678903")), None),
        case("reconnect replay under sc", PRAG_URL, j({"sc": {"gameresult": dict(final, id="R1")}}), None),
        case("after the replay the same id is new", PRAG_URL, res(**dict(final, id="R1")), 30),
        case("pre true", PRAG_URL, res(**dict(final, id="P1", pre="true")), None),
        case("pre TRUE with blanks", PRAG_URL, res(**dict(final, id="P1", pre=" TRUE ")), None),
        case("pre boolean true", PRAG_URL, res(**dict(final, id="P1", pre=True)), None),
        case("final after preliminaries", PRAG_URL, res(**dict(final, id="P1")), 30),
        case("no score, value", PRAG_URL, res(value="30 Red", id="V1"), 30),
        case("empty score, value", PRAG_URL, res(score="", value="30 Red", id="V2"), 30),
        case("score word, value", PRAG_URL, res(score="abc", value="30 Red", id="V3"), 30),
        case("score 37, value", PRAG_URL, res(score=37, value="30 Red", id="V4"), 30),
        case("score -1, value", PRAG_URL, res(score=-1, value="30 Red", id="V5"), 30),
        case("colour first", PRAG_URL, res(score=None, value="Red 30", id="V6"), None),
        case("tab does not cut", PRAG_URL, res(value="30\tRed", id="V7"), None),
        case("score number", PRAG_URL, res(score=30, id="S1"), 30),
        case("score float", PRAG_URL, res(score=30.7, id="S2"), 30),
        case("score true", PRAG_URL, res(score=True, id="S3"), 1),
        case("value integer", PRAG_URL, res(value=30, id="S4"), 30),
        case("value float", PRAG_URL, res(value=30.0, id="S5"), None),
        case("id number", PRAG_URL, res(score="12", id=5551), 12),
        case("id as text of the same digits", PRAG_URL, res(score="12", id="5551"), None),
        case("id with blanks is the trimmed id", PRAG_URL, res(score="12", id=" 5551 "), None),
    ]
    for name, idv in (("id 0", 0), ("id false", False), ("id null", None), ("id empty", ""), ("id blanks", "  ")):
        cases.append(case(name + ", first", PRAG_URL, res(score="5", id=idv), 5))
        cases.append(case(name + ", again", PRAG_URL, res(score="5", id=idv), 5))
    cases.append(case("oldest of nine", PRAG_URL, res(score="9", id="E0"), 9))
    for k in range(1, 9):
        cases.append(case("newer %d" % k, PRAG_URL, res(score="9", id="E%d" % k), 9))
    cases.append(case("oldest again after eight newer", PRAG_URL, res(score="9", id="E0"), 9))
    cases += [
        case("blank before the brace", PRAG_URL, " " + res(score="7", id="B1"), None),
        case("json array", PRAG_URL, j([{"gameresult": {"score": "7"}}]), None),
        case("binary capture", PRAG_URL, "[b64]" + base64.b64encode(b"\x0a\x01x").decode(), None),
        case("gameresult text", PRAG_URL, j({"gameresult": "30"}), None),
        case("gameresult number", PRAG_URL, j({"gameresult": 30}), None),
        case("gameresult array", PRAG_URL, j({"gameresult": [30]}), None),
        case("gameresult null", PRAG_URL, j({"gameresult": None}), None),
    ]
    return {"cases": cases}


def ezugi():
    cases = [
        case("round A1", EZ_URL, j({"WinningNumber": 17, "roundId": "A1"}), 17),
        case("round A1 again", EZ_URL, j({"WinningNumber": 17, "roundId": "A1"}), None),
        case("round A1 again, other number", EZ_URL, j({"WinningNumber": 3, "roundId": "A1"}), None),
    ]
    for k in range(16):
        cases.append(case("other round %d" % k, EZ_URL, j({"WinningNumber": 1, "roundId": "X%d" % k}), 1))
    cases += [
        case("round A1 after sixteen newer", EZ_URL, j({"WinningNumber": 17, "roundId": "A1"}), 17),
        case("no round id, first", EZ_URL, j({"WinningNumber": 17}), 17),
        case("no round id, again", EZ_URL, j({"WinningNumber": 17}), 17),
        case("snapshot refused", EZ_URL,
             j({"data": {"History": [{"WinningNumber": 5, "roundId": "r1"}]}, "WinningNumber": 9, "roundId": "r9"}), None),
        case("round of the refused snapshot", EZ_URL, j({"WinningNumber": 9, "roundId": "r9"}), 9),
        case("empty top-level history list is the one found", EZ_URL,
             j({"History": [], "data": {"History": [{"WinningNumber": 5}]}, "WinningNumber": 9}), 9),
        case("history that is no list", EZ_URL, j({"History": "x", "WinningNumber": 9}), 9),
        case("game results first", EZ_URL, j({"GameResults": [7, {"WinningNumber": 3}], "WinningNumber": 9}), 3),
        case("nested child objects", EZ_URL, j({"data": {"result": {"winNumber": 22}}}), 22),
        case("list under a child key", EZ_URL, j({"args": [{"WinningNumber": 22}]}), None),
        case("out of range key passes on", EZ_URL, j({"WinningNumber": 40, "number": 5}), 5),
        case("text 07", EZ_URL, j({"WinningNumber": "07"}), 7),
        case("text 12.0", EZ_URL, j({"WinningNumber": "12.0"}), None),
        case("36.9", EZ_URL, j({"WinningNumber": 36.9}), 36),
        case("-0.5", EZ_URL, j({"WinningNumber": -0.5}), 0),
        case("37", EZ_URL, j({"WinningNumber": 37}), None),
        case("null", EZ_URL, j({"WinningNumber": None}), None),
        case("round id 0", EZ_URL, j({"WinningNumber": 4, "roundId": 0}), 4),
        case("round id text 0 is the same", EZ_URL, j({"WinningNumber": 4, "roundId": "0"}), None),
        case("round id empty, first", EZ_URL, j({"WinningNumber": 4, "roundId": ""}), 4),
        case("round id empty, again", EZ_URL, j({"WinningNumber": 4, "roundId": ""}), 4),
        case("round id null, first", EZ_URL, j({"WinningNumber": 4, "roundId": None}), 4),
        case("round id null, again", EZ_URL, j({"WinningNumber": 4, "roundId": None}), 4),
        case("number in game results, id outside", EZ_URL,
             j({"GameResults": [{"WinningNumber": 11}], "roundId": "G1"}), 11),
        case("id outside remembered", EZ_URL, j({"WinningNumber": 12, "roundId": "G1"}), None),
        case("prefix before the brace", EZ_URL, "42" + j({"WinningNumber": 8}), None),
        case("blanks before the brace", EZ_URL, "  \n" + j({"WinningNumber": 8}), 8),
        case("empty object", EZ_URL, "{}", None),
        case("json array", EZ_URL, j([{"WinningNumber": 8}]), None),
        case("url without a token", MASKED_URL, j({"WinningNumber": 8}), None),
        case("empty url", "", j({"WinningNumber": 8}), 8),
    ]
    snapshots = [
        {"name": "structured", "url": EZ_URL,
         "data": j({"data": {"History": [{"WinningNumber": 5, "roundId": "r1"}, {"WinningNumber": 40, "roundId": "r2"},
                                         "x", {"WinningNumber": "12", "roundId": None}]}}),
         "expect": [{"number": 5, "round_id": "r1"}, {"number": 12, "round_id": ""}]},
        {"name": "object without history", "url": EZ_URL, "data": j({"WinningNumber": 7, "roundId": "a"}), "expect": []},
        {"name": "text reading", "url": EZ_URL,
         "data": 'hist:{"items":[{"WinningNumber": "7", "roundId": "abc"},{"WinningNumber":40,"roundId":9}]}',
         "expect": [{"number": 7, "round_id": "abc"}]},
        {"name": "text reading, keys in the other order", "url": "",
         "data": 'x[{"roundId":"a","WinningNumber":3},{"roundId":"b","WinningNumber":4}]', "expect": []},
        {"name": "text reading, three digits", "url": "",
         "data": 'x{"WinningNumber":123,"roundId":"q"} {"WinningNumber":5 , "roundId":77}', "expect": [{"number": 5, "round_id": "77"}]},
        {"name": "refused url", "url": MASKED_URL,
         "data": j({"History": [{"WinningNumber": 5, "roundId": "r1"}]}), "expect": []},
    ]
    return {"cases": cases, "snapshots": snapshots}


def skywind():
    def pkt(*elems):
        return "42" + j(list(elems))
    cases = [
        case("round end R1", SKY_URL, pkt("roundEnded", {"winningNumber": 17, "roundId": "R1"}), 17),
        case("round end R1 again", SKY_URL, pkt("roundEnded", {"winningNumber": 17, "roundId": "R1"}), None),
        case("blanks and line breaks around", SKY_URL, " \n" + pkt("roundEnded", {"winningNumber": 17, "roundId": "R2"}) + "\r\n ", 17),
        case("empty url", "", pkt("roundEnded", {"winningNumber": 17, "roundId": "R3"}), 17),
        case("url of another provider", EVO_URL, pkt("roundEnded", {"winningNumber": 17, "roundId": "R4"}), None),
        case("namespace before the array", SKY_URL, "42/live," + j(["roundEnded", {"winningNumber": 1}]), None),
        case("acknowledgement id", SKY_URL, "421" + j(["roundEnded", {"winningNumber": 1}]), None),
        case("ping", SKY_URL, "2", None),
        case("pong", SKY_URL, "3", None),
        case("connect", SKY_URL, "40", None),
        case("acknowledgement packet", SKY_URL, "43" + j([{"winningNumber": 1}]), None),
        case("plain object", SKY_URL, j({"winningNumber": 1}), None),
        case("binary capture", SKY_URL, "[b64]NDJb", None),
        case("empty text", SKY_URL, "", None),
        case("play snapshot", SKY_URL, pkt("play", {"history": [{"winningNumber": 5}], "winningNumber": 5}), None),
        case("other letter case", SKY_URL, pkt("RoundEnded", {"winningNumber": 5}), None),
        case("event name alone", SKY_URL, pkt("roundEnded"), None),
        case("body not an object", SKY_URL, pkt("roundEnded", [5]), None),
        case("empty body", SKY_URL, pkt("roundEnded", {}), None),
        case("out of range key passes on", SKY_URL, pkt("roundEnded", {"winningNumber": 40, "number": 12}), 12),
        case("word passes on", SKY_URL, pkt("roundEnded", {"winningNumber": "red", "number": 12}), 12),
        case("number inside result", SKY_URL, pkt("roundEnded", {"result": {"ballPosition": 8}}), 8),
        case("top level wins", SKY_URL, pkt("roundEnded", {"number": 3, "result": {"number": 8}}), 3),
        case("outcome before result", SKY_URL, pkt("roundEnded", {"result": {"number": 8}, "outcome": {"number": 9}}), 9),
        case("ids in outcome and result", SKY_URL,
             pkt("roundEnded", {"number": 6, "outcome": {"roundId": "O1"}, "result": {"roundId": "Q1"}}), 6),
        case("the result's id was remembered", SKY_URL, pkt("roundEnded", {"number": 6, "roundId": "Q1"}), None),
        case("the outcome's id was not", SKY_URL, pkt("roundEnded", {"number": 6, "roundId": "O1"}), 6),
        case("id as number", SKY_URL, pkt("roundEnded", {"number": 2, "roundId": 777}), 2),
        case("id as text of the same digits", SKY_URL, pkt("roundEnded", {"number": 2, "roundId": "777"}), None),
        case("id 0", SKY_URL, pkt("roundEnded", {"number": 2, "roundId": 0}), 2),
        case("id 0 again", SKY_URL, pkt("roundEnded", {"number": 2, "roundId": 0}), None),
        case("no id, first", SKY_URL, pkt("roundEnded", {"number": 2}), 2),
        case("no id, again", SKY_URL, pkt("roundEnded", {"number": 2, "roundId": None, "round_id": ""}), 2),
        case("trailing characters", SKY_URL, pkt("roundEnded", {"number": 2}) + "x", None),
    ]
    cases.append(case("oldest of seventeen", SKY_URL, pkt("roundEnded", {"number": 4, "roundId": "K0"}), 4))
    for k in range(1, 17):
        cases.append(case("newer %d" % k, SKY_URL, pkt("roundEnded", {"number": 4, "roundId": "K%d" % k}), 4))
    cases.append(case("oldest again after sixteen newer", SKY_URL, pkt("roundEnded", {"number": 4, "roundId": "K0"}), 4))
    return {"cases": cases}


def write(name, content):
    with open(os.path.join(OUT, name), "w", encoding="utf-8") as f:
        json.dump(content, f, indent=1, ensure_ascii=False)
        f.write("\n")


def write_corpus(files):
    corpus = os.path.join(OUT, "corpus")
    os.makedirs(corpus, exist_ok=True)
    for old in os.listdir(corpus):
        os.remove(os.path.join(corpus, old))
    n = 0
    for provider, content in files.items():
        for c in content["cases"]:
            data = c.get("data")
            if data is None:
                data = "[b64]" + base64.b64encode(bytes.fromhex(c["hex"])).decode()
            with open(os.path.join(corpus, "%s_%03d" % (provider, n)), "wb") as f:
                f.write(c["url"].encode() + b"\0" + data.encode())
            n += 1


def main():
    os.makedirs(OUT, exist_ok=True)
    files = {"playtech": playtech(), "evolution": evolution(), "pragmatic": pragmatic(),
             "ezugi": ezugi(), "skywind": skywind()}
    for provider, content in files.items():
        write(provider + ".json", content)
    write_corpus(files)


if __name__ == "__main__":
    main()
