"""Python's NFKD plus lower-casing on the texts of BM_FoldWords and BM_CaseWords in
bench_orbit.cpp, for the speed comparison of the Fold and Case orbit groups."""
import timeit
import unicodedata

WORDS = ["Connection", "refused", "Café", "ÄRGER", "naïve", "ﬁle", "ＡＢＣ", "Straße", "Ελληνικά", "status",
         "ERROR", "Zürich", "résumé", "ОШИБКА", "timeout", "Ångström"]


def rate(fn, texts, rounds=20000):
    t = timeit.timeit(lambda: [fn(x) for x in texts], number=rounds)
    return rounds * len(texts) / t


def main():
    nfkd_lower = rate(lambda s: unicodedata.normalize("NFKD", s).lower(), WORDS)
    lower = rate(str.lower, WORDS)
    print(f'unicodedata.normalize("NFKD", s).lower(): {nfkd_lower:,.0f} texts/s')
    print(f"str.lower():                              {lower:,.0f} texts/s")


if __name__ == "__main__":
    main()
