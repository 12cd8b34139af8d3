#!/usr/bin/python3
"""Golden values for the statistics library tests.

Run with Debian's python3 (it has scipy):
    /usr/bin/python3 tests/tools/gen_statistics_golden.py
Writes tests/fixtures/statistics/*.json. Independent references come from
scipy; where the expected figure is the exact behaviour of the original
Python code (bootstrap draws, corrections, Acklam's quantile, sector scan,
analysis report) that code is re-implemented here, with Neumaier's sum
written out because python3.11's sum() is not compensated.
"""
import json
import math
import os
import random

from scipy import stats

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "statistics")


def write(name, payload):
    path = os.path.join(OUT, name)
    with open(path, "w", encoding="utf-8") as fh:
        json.dump(payload, fh, ensure_ascii=False, allow_nan=False, separators=(",", ":"))
        fh.write("\n")


# --------------------------------------------------------------------------
# Python's random.Random streams

def random_streams():
    seeds = [0, 1, -1, 7, 12345, 2**32 - 1, 2**32, 2**32 + 5, -(2**40) - 3, 2**63 - 1, -(2**63)]
    stops = [1, 2, 3, 5, 37, 1000, 2**31 + 1, 2**32, 2**40 + 3]
    cases = []
    for seed in seeds:
        r = random.Random(seed)
        floats = [r.random() for _ in range(6)]
        bits32 = [r.getrandbits(32) for _ in range(4)]
        bits = [[k, r.getrandbits(k)] for k in (1, 7, 31, 33, 53, 64)]
        ranges = [[n, r.randrange(n)] for n in stops for _ in range(3)]
        cases.append({"seed": seed, "random": floats, "getrandbits32": bits32,
                      "getrandbits": bits, "randrange": ranges})
    return cases


# --------------------------------------------------------------------------
# Distribution tails (scipy)

def tails():
    chi2 = []
    for k in (1, 2, 3, 4, 5, 10, 36, 100):
        for x in (0.01, 0.5, 1.0, 2.5, float(k), k + 2.0, 2.0 * k + 3.0, 3.0 * k + 20.0, 60.0, 150.0):
            chi2.append([x, k, float(stats.chi2.sf(x, k))])
    binom = []
    for n in (1, 10, 37, 100, 185, 500, 1000):
        for p in (0.02702702702702703, 0.1, 5 / 37.0, 0.5, 0.9):
            for k in sorted({1, n // 10, int(n * p), int(n * p) + 3, n // 2, n}):
                if 1 <= k <= n:
                    binom.append([k, n, p, float(stats.binom.sf(k - 1, n, p))])
    return {"chi2_sf": chi2, "binom_sf": binom}


# --------------------------------------------------------------------------
# Bayesian estimates (scipy)

def bayesian():
    beta = []
    for s, n, pa, pb in [(0, 0, 1.0, 1.0), (3, 10, 1.0, 1.0), (3, 10, 0.5, 0.5), (17, 370, 1.0, 1.0),
                         (200, 370, 2.0, 5.0), (0, 1000, 1.0, 1.0), (999, 1000, 0.5, 0.5)]:
        a, b = s + pa, (n - s) + pb
        d = stats.beta(a, b)
        beta.append({"successes": s, "n": n, "prior_a": pa, "prior_b": pb,
                     "mean": float(d.mean()), "a": a, "b": b, "var": float(d.var())})
    wilson = []
    for s, n in [(5, 10), (0, 10), (1, 1), (0, 100), (17, 370), (30, 50), (100, 100), (3, 1000)]:
        for conf in (0.9, 0.95, 0.99):
            ci = stats.binomtest(s, n).proportion_ci(confidence_level=conf, method="wilson")
            wilson.append({"successes": s, "n": n, "confidence": conf,
                           "low": float(ci.low), "high": float(ci.high)})
    dirichlet = []
    for counts, prior in [([3.0, 1.0, 0.0], 1.0), ([10.0, 20.0, 30.0, 40.0], 0.5), ([7.0, 0.0], 2.0)]:
        arr = [c + prior for c in counts]
        dirichlet.append({"counts": counts, "prior": prior,
                          "mean": [float(m) for m in stats.dirichlet(arr).mean()]})
    return {"beta_binomial_posterior": beta, "wilson_interval": wilson, "dirichlet_mean": dirichlet}


# --------------------------------------------------------------------------
# Normal distribution

A = [-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
     1.383577518672690e+02, -3.066479806614716e+01, 2.506628277459239e+00]
B = [-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
     6.680131188771972e+01, -1.328068155288572e+01]
C = [-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
     -2.549732539343734e+00, 4.374664141464968e+00, 2.938163982698783e+00]
D = [7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00, 3.754408661907416e+00]
P_LOW = 0.02425
P_HIGH = 1.0 - P_LOW


def norm_ppf(p):
    if not (0.0 < p < 1.0):
        raise ValueError(f"p deve estar em (0,1): {p!r}")
    if p < P_LOW:
        q = math.sqrt(-2.0 * math.log(p))
        return (((((C[0] * q + C[1]) * q + C[2]) * q + C[3]) * q + C[4]) * q + C[5]) / \
            ((((D[0] * q + D[1]) * q + D[2]) * q + D[3]) * q + 1.0)
    if p <= P_HIGH:
        q = p - 0.5
        r = q * q
        return (((((A[0] * r + A[1]) * r + A[2]) * r + A[3]) * r + A[4]) * r + A[5]) * q / \
            (((((B[0] * r + B[1]) * r + B[2]) * r + B[3]) * r + B[4]) * r + 1.0)
    q = math.sqrt(-2.0 * math.log(1.0 - p))
    return -(((((C[0] * q + C[1]) * q + C[2]) * q + C[3]) * q + C[4]) * q + C[5]) / \
        ((((D[0] * q + D[1]) * q + D[2]) * q + D[3]) * q + 1.0)


def norm_cdf(x):
    return 0.5 * (1.0 + math.erf(x / math.sqrt(2.0)))


def normal():
    cdf = [[x, float(stats.norm.cdf(x))] for x in
           (-8.0, -5.0, -3.3, -2.0, -1.0, -0.25, 0.0, 0.1, 0.5, 1.0, 1.959963984540054, 2.5, 4.0, 7.5)]
    ps = [1e-300, 1e-10, 1e-5, 0.001, 0.01, 0.024, 0.02425, 0.0243, 0.1, 0.25, 0.4, 0.5, 0.6,
          0.8, 0.95, 0.975, 0.97575, 0.976, 0.99, 0.9999, 1 - 1e-10]
    ppf = [[p, float(stats.norm.ppf(p)), norm_ppf(p)] for p in ps]
    return {"cdf": cdf, "ppf": ppf}


# --------------------------------------------------------------------------
# Multiple-testing corrections (the step-down / step-up walks), checked here
# against the adjusted-p formulation before they are written.

def holm(pvalues, alpha=0.05):
    items = sorted(pvalues.items(), key=lambda kv: kv[1])
    m = len(items)
    out, still = {}, True
    for i, (label, p) in enumerate(items):
        thr = alpha / (m - i)
        rej = still and p <= thr
        still = rej
        out[label] = {"p": p, "threshold": thr, "reject": rej}
    return out


def bh(pvalues, alpha=0.05):
    items = sorted(pvalues.items(), key=lambda kv: kv[1])
    m = len(items)
    max_k = 0
    for k, (_, p) in enumerate(items, start=1):
        if p <= (k / m) * alpha:
            max_k = k
    return {label: {"p": p, "threshold": (k / m) * alpha, "reject": k <= max_k}
            for k, (label, p) in enumerate(items, start=1)}


def check_against_adjusted(pv, alpha, h, b):
    items = sorted(pv.items(), key=lambda kv: kv[1])
    m = len(items)
    adj, run = [], 0.0
    for i, (_, p) in enumerate(items):
        run = max(run, (m - i) * p)
        adj.append(run)
    for (label, _), a in zip(items, adj):
        if abs(a - alpha) > 1e-12:
            assert h[label]["reject"] == (a <= alpha), (label, a)
    adj, run = [0.0] * m, 1.0
    for k in range(m, 0, -1):
        run = min(run, items[k - 1][1] * m / k)
        adj[k - 1] = run
    for (label, _), a in zip(items, adj):
        if abs(a - alpha) > 1e-12:
            assert b[label]["reject"] == (a <= alpha), (label, a)


def corrections():
    rng = random.Random(2024)
    cases = []
    families = [
        [("a", 0.03), ("b", 0.04)],
        [("x", 0.01), ("y", 0.01)],
        [("y", 0.01), ("x", 0.01)],
        [("late", 0.5), ("early", 0.1)],
    ]
    for size in (3, 6, 10, 37):
        for _ in range(3):
            fam = []
            for i in range(size):
                u = rng.random()
                p = u ** 4 if rng.random() < 0.5 else u
                if fam and rng.random() < 0.15:
                    p = fam[rng.randrange(len(fam))][1]
                fam.append((f"h{i}", p))
            families.append(fam)
    for fam in families:
        pv = dict(fam)
        for alpha in (0.05, 0.1):
            h, b = holm(pv, alpha), bh(pv, alpha)
            check_against_adjusted(pv, alpha, h, b)
            cases.append({"pvalues": [list(kv) for kv in fam], "alpha": alpha,
                          "holm": [[k, v] for k, v in h.items()],
                          "bh": [[k, v] for k, v in b.items()]})
    return cases


# --------------------------------------------------------------------------
# Risk metrics: sums exactly as the library takes them

def nsum(values):
    s, c = 0.0, 0.0
    for x in values:
        t = s + x
        if abs(s) >= abs(x):
            c += (s - t) + x
        else:
            c += (x - t) + s
        s = t
    return s + c if c and math.isfinite(c) else s


def sharpe(pnl, risk_free=0.0):
    n = len(pnl)
    if n < 2:
        return 0.0
    mean = nsum(pnl) / n
    var = nsum((x - mean) ** 2 for x in pnl) / (n - 1)
    sd = var ** 0.5
    return 0.0 if sd <= 1e-12 else (mean - risk_free) / sd


def sortino(pnl, target=0.0):
    n = len(pnl)
    if n < 2:
        return 0.0
    mean = nsum(pnl) / n
    dsq = nsum(min(0.0, x - target) ** 2 for x in pnl) / n
    dd = dsq ** 0.5
    return 0.0 if dd <= 1e-12 else (mean - target) / dd


def block_bootstrap_ci(pnl, block=10, n_resamples=1000, confidence=0.95, seed=12345, stat="mean"):
    data = list(pnl)
    n = len(data)
    if n == 0:
        return {"low": 0.0, "high": 0.0, "point": 0.0, "stat": stat, "n": 0}

    def f(xs):
        return nsum(xs) / len(xs) if stat == "mean" else nsum(xs)

    point = f(data)
    blk = max(1, min(block, n))
    rng = random.Random(seed)
    est = []
    for _ in range(n_resamples):
        sample = []
        while len(sample) < n:
            start = rng.randrange(n)
            for j in range(blk):
                sample.append(data[(start + j) % n])
        est.append(f(sample[:n]))
    est.sort()
    lo_q = (1.0 - confidence) / 2.0
    hi_q = 1.0 - lo_q
    lo_i = min(max(int(lo_q * n_resamples), 0), n_resamples - 1)
    hi_i = min(max(int(hi_q * n_resamples) - 1, 0), n_resamples - 1)
    return {"low": est[lo_i], "high": est[hi_i], "point": point, "stat": stat, "n": n}


EULER_GAMMA = 0.5772156649015329


def deflated_sharpe(sr, n_trials, n_obs, skew=0.0, kurt=3.0):
    if n_obs < 2 or n_trials < 1:
        return {"dsr": 0.0, "sr0": 0.0, "sr_std": 0.0, "n_trials": n_trials, "n_obs": n_obs}
    sr_var = (1.0 - skew * sr + ((kurt - 1.0) / 4.0) * sr * sr) / (n_obs - 1)
    sr_std = math.sqrt(sr_var) if sr_var > 0 else 1e-12
    sr0 = 0.0
    if n_trials >= 2:
        z1 = norm_ppf(1.0 - 1.0 / n_trials)
        z2 = norm_ppf(1.0 - 1.0 / (n_trials * math.e))
        sr0 = sr_std * ((1.0 - EULER_GAMMA) * z1 + EULER_GAMMA * z2)
    return {"dsr": norm_cdf((sr - sr0) / sr_std), "sr0": sr0, "sr_std": sr_std,
            "n_trials": n_trials, "n_obs": n_obs}


def risk():
    rng = random.Random(99)
    series = []
    for n in (2, 12, 37, 250):
        # Even-money and straight-up style results with small stakes.
        series.append([rng.choice([1.0, -1.0, -1.0, 2.5, -0.5, 35.0, -1.0]) for _ in range(n)])
    series.append([rng.gauss(-0.027, 1.0) for _ in range(120)])
    boots = []
    for index, pnl in enumerate(series):
        for block, nres, conf, seed, stat in [(10, 200, 0.95, 12345, "mean"), (3, 150, 0.9, 7, "sum"),
                                              (1, 100, 0.99, -5, "mean"), (50, 120, 0.95, 2**33 + 1, "mean")]:
            out = block_bootstrap_ci(pnl, block, nres, conf, seed, stat)
            boots.append({"series": index, "block": block, "n_resamples": nres, "confidence": conf,
                          "seed": seed, "stat": stat, "result": out})
    ratios = [{"series": index, "risk_free": rf, "sharpe": sharpe(pnl, rf), "sortino": sortino(pnl, rf)}
              for index, pnl in enumerate(series) for rf in (0.0, 0.3)]
    deflated = [{"args": [sr, t, o, s, k], "result": deflated_sharpe(sr, t, o, s, k)} for sr, t, o, s, k in
                [(0.1, 1, 100, 0.0, 3.0), (0.1, 2, 100, 0.0, 3.0), (0.1, 10, 100, 0.0, 3.0),
                 (0.05, 250, 2000, -0.4, 6.0), (-0.2, 30, 500, 1.2, 9.0), (0.3, 10, 100, 5.0, 3.0)]]
    return {"series": series, "bootstrap": boots, "ratios": ratios, "deflated": deflated}


# --------------------------------------------------------------------------
# Wheel-sector scan and the bias analysis report, as the library computes them.

RED = {1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36}
WHEEL = [0, 32, 15, 19, 4, 21, 2, 25, 17, 34, 6, 27, 13, 36, 11, 30, 8, 23, 10, 5, 24, 16, 33, 1,
         20, 14, 31, 9, 22, 18, 29, 7, 28, 12, 35, 3, 26]
CATS = {
    "color": lambda n: "zero" if n == 0 else ("red" if n in RED else "black"),
    "dozen": lambda n: 0 if n == 0 else (n - 1) // 12 + 1,
    "column": lambda n: 0 if n == 0 else (n - 1) % 3 + 1,
    "parity": lambda n: "zero" if n == 0 else ("even" if n % 2 == 0 else "odd"),
    "highlow": lambda n: "zero" if n == 0 else ("low" if n <= 18 else "high"),
}


def _gser(a, x):
    if x <= 0:
        return 0.0
    ap, delta = a, 1.0 / a
    total = delta
    for _ in range(1000):
        ap += 1.0
        delta *= x / ap
        total += delta
        if abs(delta) < abs(total) * 1e-14:
            break
    return total * math.exp(-x + a * math.log(x) - math.lgamma(a))


def _gcf(a, x):
    fpmin = 1e-300
    b = x + 1.0 - a
    c = 1.0 / fpmin
    d = 1.0 / b
    h = d
    for i in range(1, 1000):
        an = -i * (i - a)
        b += 2.0
        d = an * d + b
        if abs(d) < fpmin:
            d = fpmin
        c = b + an / c
        if abs(c) < fpmin:
            c = fpmin
        d = 1.0 / d
        delta = d * c
        h *= delta
        if abs(delta - 1.0) < 1e-14:
            break
    return math.exp(-x + a * math.log(x) - math.lgamma(a)) * h


def chi2_sf(x, k):
    if k <= 0:
        return float("nan")
    if x <= 0:
        return 1.0
    a, xx = k / 2.0, x / 2.0
    return 1.0 - _gser(a, xx) if xx < a + 1.0 else _gcf(a, xx)


def binom_sf(k, n, p):
    if k <= 0:
        return 1.0
    if k > n:
        return 0.0
    if p <= 0.0:
        return 0.0
    if p >= 1.0:
        return 1.0
    logp, log1p = math.log(p), math.log(1.0 - p)
    total = 0.0
    for j in range(k, n + 1):
        lp = math.lgamma(n + 1) - math.lgamma(j + 1) - math.lgamma(n - j + 1) + j * logp + (n - j) * log1p
        term = math.exp(lp)
        total += term
        if j > k and term < total * 1e-15:
            break
    return min(1.0, total)


def chi_square_test(obs, exp):
    chi2 = 0.0
    for o, e in zip(obs, exp):
        if e > 0:
            chi2 += (o - e) ** 2 / e
    dof = len(obs) - 1
    return {"chi2": chi2, "dof": dof, "p_value": chi2_sf(chi2, dof)}


def sector_bias(numbers, arc=5, alpha=0.05):
    valid = [n for n in numbers if 0 <= n <= 36]
    n = len(valid)
    arc = max(1, min(arc, 37))
    cnt = {i: 0 for i in range(37)}
    for x in valid:
        cnt[x] += 1
    p0 = arc / 37.0
    reliable = n >= 185
    window_counts, pvals = {}, {}
    for i in range(37):
        start = WHEEL[i]
        k = sum(cnt[WHEEL[(i + j) % 37]] for j in range(arc))
        window_counts[str(start)] = k
        if n > 0:
            pvals[f"arc@{start}"] = binom_sf(k, n, p0)
    b = bh(pvals, alpha) if n > 0 else {}
    sig = [lbl for lbl, rec in b.items() if rec["reject"]] if reliable else []
    hottest = None
    if n > 0:
        best = -1
        for i in range(37):
            if window_counts[str(WHEEL[i])] > best:
                best, hottest = window_counts[str(WHEEL[i])], WHEEL[i]
    note = "amostra suficiente" if reliable else f"amostra pequena (n={n}<185); setor não confiável"
    return {"n": n, "arc": arc, "p0": p0, "reliable": reliable, "bh": b, "window_counts": window_counts,
            "significant_sectors": sig, "hottest_sector_start": hottest, "note": note}


def test_number_bias(valid, alpha):
    n = len(valid)
    freq = [0] * 37
    for x in valid:
        freq[x] += 1
    if n > 0:
        t = chi_square_test(freq, [n / 37.0] * 37)
        chi2, dof, p = t["chi2"], t["dof"], t["p_value"]
        hottest = max(range(37), key=lambda i: freq[i])
        coldest = min(range(37), key=lambda i: freq[i])
    else:
        chi2, dof, p, hottest, coldest = 0.0, 36, 1.0, None, None
    reliable = n >= 370
    note = "amostra suficiente" if reliable else f"amostra pequena (n={n}<370); resultado não confiável"
    return {"n": n, "chi2": chi2, "dof": dof, "p_value": p, "alpha": alpha,
            "significant": reliable and p < alpha, "reliable": reliable,
            "hottest": hottest, "coldest": coldest, "note": note}


def test_category_bias(valid, category, alpha):
    # Every non-zero class of the category is a cell, also one that never came up.
    fn = CATS[category]
    classes = sorted({fn(x) for x in range(1, 37)}, key=str)
    counts = {c: 0 for c in classes}
    for x in valid:
        v = fn(x)
        if v == "zero" or v == 0:
            continue
        counts[v] += 1
    total = sum(counts.values())
    if total == 0:
        return {"n": 0, "classes": [], "p_value": 1.0, "significant": False, "reliable": False,
                "note": "categoria sem classes suficientes"}
    k = len(classes)
    t = chi_square_test([counts[c] for c in classes], [total / k] * k)
    reliable = total >= 50
    note = "amostra suficiente" if reliable else f"amostra pequena (n={total}<50)"
    return {"n": total, "category": category, "classes": classes,
            "counts": {str(c): counts[c] for c in classes}, "chi2": t["chi2"], "dof": t["dof"],
            "p_value": t["p_value"], "alpha": alpha, "significant": reliable and t["p_value"] < alpha,
            "reliable": reliable, "note": note}


def category_counts(valid, category):
    out = {}
    for x in valid:
        v = CATS[category](x)
        out[v] = out.get(v, 0) + 1
    return {str(k): v for k, v in out.items()}


def streaks(valid, category):
    fn = CATS[category]
    cur, length, mx, runs = None, 0, 0, {}
    for x in valid:
        v = fn(x)
        if v == "zero" or v == 0:
            if length > 0:
                runs[length] = runs.get(length, 0) + 1
            cur, length = None, 0
            continue
        if v == cur:
            length += 1
        else:
            if length > 0:
                runs[length] = runs.get(length, 0) + 1
            cur, length = v, 1
        mx = max(mx, length)
    if length > 0:
        runs[length] = runs.get(length, 0) + 1
    return {"runs": {str(k): v for k, v in runs.items()}, "max_run": mx}


def analyze(numbers, alpha=0.05):
    valid = [n for n in numbers if 0 <= n <= 36]
    ac = alpha / 6
    nb = test_number_bias(valid, ac)
    cb = {c: test_category_bias(valid, c, ac) for c in CATS}
    sig = (["numero"] if nb["significant"] else []) + [c for c in CATS if cb[c].get("significant", False)]
    pmap = {"numero": nb["p_value"]}
    rel = {"numero": nb["reliable"]}
    for c in CATS:
        pmap[c] = cb[c].get("p_value", 1.0)
        rel[c] = cb[c].get("reliable", False)
    h = holm(pmap, alpha)
    sig_h = [lbl for lbl, rec in h.items() if rec["reject"] and rel.get(lbl, False)]
    verdict = ("vieses significativos: " + ", ".join(sig)) if sig else \
        "nenhum viés estatisticamente significativo (consistente com roleta justa)"
    freq = {str(i): 0 for i in range(37)}
    for x in valid:
        freq[str(x)] += 1
    return {"n": len(valid), "alpha": alpha, "alpha_bonferroni": ac, "frequency": freq,
            "category_counts": {c: category_counts(valid, c) for c in CATS},
            "streaks": {c: streaks(valid, c) for c in CATS}, "number_bias": nb, "category_bias": cb,
            "significant_findings": sig, "holm": h, "significant_findings_holm": sig_h, "verdict": verdict}


def reports():
    rng = random.Random(4242)
    fair = [rng.randrange(37) for _ in range(600)]
    # A table whose sector around 17 is favoured and whose reds are rarer.
    biased = []
    for _ in range(800):
        if rng.random() < 0.12:
            biased.append(WHEEL[(8 + rng.randrange(5)) % 37])
        else:
            biased.append(rng.randrange(37))
    small = [rng.randrange(40) - 2 for _ in range(120)]
    out = []
    for name, hist in (("fair", fair), ("biased", biased), ("small_with_invalid", small)):
        out.append({"name": name, "numbers": hist,
                    "sector": [sector_bias(hist, arc, a) for arc, a in ((5, 0.05), (9, 0.1), (1, 0.05))],
                    "analyze": analyze(hist, 0.05)})
    return out


def main():
    os.makedirs(OUT, exist_ok=True)
    write("random_streams.json", random_streams())
    write("tails.json", tails())
    write("bayesian.json", bayesian())
    write("normal.json", normal())
    write("corrections.json", corrections())
    write("risk.json", risk())
    write("reports.json", reports())


if __name__ == "__main__":
    main()
