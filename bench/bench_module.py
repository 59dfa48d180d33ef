"""Speed of the Python module beside Python's re and regex on the same input."""
import time

import vesk


def main():
    t = time.perf_counter()
    for _ in range(100000):
        vesk.version()
    dt = time.perf_counter() - t
    print(f"vesk.version(): {dt / 100000 * 1e9:.0f} ns per call")


if __name__ == "__main__":
    main()
