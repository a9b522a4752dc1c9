#!/usr/bin/env python3
# Validates a member of a JSON document against a JSON Schema written as YAML, with Debian's
# python3-jsonschema and python3-yaml: validate_json.py SCHEMA.yaml DOCUMENT.json MEMBER
# Prints each violation and exits 1 when there is one.
import json
import sys

import jsonschema
import yaml

schema = yaml.safe_load(open(sys.argv[1], encoding="utf-8"))
document = json.load(open(sys.argv[2], encoding="utf-8"))
value = document[sys.argv[3]] if len(sys.argv) > 3 else document
validator = jsonschema.Draft202012Validator(schema)
errors = sorted(validator.iter_errors(value), key=lambda e: list(e.absolute_path))
for error in errors:
    print("/".join(str(p) for p in error.absolute_path) + ": " + error.message)
sys.exit(1 if errors else 0)
