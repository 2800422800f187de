#!/usr/bin/python3
"""Checks quorvex-update --json output on standard input: every line is an
object valid against the schema, and the last one is the result (with --all
after one result of each controller, which names it in "of")."""
import json
import sys

import jsonschema

schema = json.load(open(sys.argv[1]))
validator = jsonschema.Draft202012Validator(schema, format_checker=jsonschema.FormatChecker())
objects = [json.loads(line) for line in sys.stdin.read().splitlines()]
if not objects or objects[-1].get("type") != "result":
    sys.exit("the output does not end with a result object")
if objects[-1].get("of") is not None or sum(
        o.get("type") == "result" and "of" not in o for o in objects) != 1:
    sys.exit("more than one result object")
for o in objects:
    errors = sorted(validator.iter_errors(o), key=str)
    if errors:
        sys.exit(f"{json.dumps(o)}: {errors[0].message}")
