"""Prints the slowest cases of GoogleTest JSON reports, with each program's total."""
import json
import sys


def seconds(text):
    return float(text.rstrip("s") or 0)


def main(paths):
    cases = []
    for path in paths:
        try:
            with open(path, encoding="utf-8") as f:
                report = json.load(f)
        except (OSError, ValueError):
            continue
        program = path.rsplit("/", 1)[-1].removesuffix(".json")
        print(f"-- {program}: {report.get('tests', 0)} cases, {seconds(report.get('time', '0s')):.0f} s")
        for suite in report.get("testsuites", []):
            for case in suite.get("testsuite", []):
                cases.append((seconds(case.get("time", "0s")), f"{program} {suite['name']}.{case['name']}"))
    cases.sort(reverse=True)
    print("-- the slowest cases:")
    for time, name in cases[:15]:
        print(f"   {time:7.1f} s  {name}")


if __name__ == "__main__":
    main(sys.argv[1:])
