"""Python's own readers on the texts of bench_values.cpp, for the speed comparison."""
import datetime
import decimal
import ipaddress
import timeit

DECIMALS = ["12.50", "-0.001", "1048576", "3.14159265358979", "99.9", "0", "+42", "7.25"]
INSTANTS = ["2021-03-04T05:06:07.123456Z", "2021-03-04 05:06:07+01:00", "2020-02-29",
            "2023-11-30T23:59:59", "1999-12-31T00:00:00.5-05:00", "2021-03-04T05:06"]
ADDRESSES = ["192.168.1.10", "10.0.0.1", "2001:db8::1", "fe80::1ff:fe23:4567:890a",
             "::1", "172.16.254.3", "2001:0db8:85a3:0000:0000:8a2e:0370:7334", "8.8.8.8"]


def rate(read, texts, rounds=20000):
    t = timeit.timeit(lambda: [read(x) for x in texts], number=rounds)
    return rounds * len(texts) / t


def main():
    print(f"decimal.Decimal:         {rate(decimal.Decimal, DECIMALS):,.0f} values/s")
    print(f"datetime.fromisoformat:  {rate(datetime.datetime.fromisoformat, INSTANTS):,.0f} values/s")
    print(f"ipaddress.ip_address:    {rate(ipaddress.ip_address, ADDRESSES):,.0f} values/s")


if __name__ == "__main__":
    main()
