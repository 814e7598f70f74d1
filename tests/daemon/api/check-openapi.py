#!/usr/bin/env python3
"""Checks docs/openapi.yaml: valid against the OpenAPI 3.0 schema, every $ref resolves, and its
paths and methods are exactly the daemon's routes, with security on exactly the authenticated
ones.

    check-openapi.py <openapi.yaml> <OpenAPI 3.0 schema.json> <route printer executable>

Prints "N passed, M failed" and exits 1 when a check fails."""
import json
import subprocess
import sys

import jsonschema
import yaml

METHODS = {"get", "put", "post", "delete", "options", "head", "patch", "trace"}


def refs(node):
    if isinstance(node, dict):
        for key, value in node.items():
            if key == "$ref" and isinstance(value, str):
                yield value
            else:
                yield from refs(value)
    elif isinstance(node, list):
        for value in node:
            yield from refs(value)


def resolves(document, ref):
    if not ref.startswith("#/"):
        return False
    node = document
    for part in ref[2:].split("/"):
        part = part.replace("~1", "/").replace("~0", "~")
        if not isinstance(node, dict) or part not in node:
            return False
        node = node[part]
    return True


def main():
    description_path, schema_path, printer = sys.argv[1:4]
    with open(description_path, encoding="utf-8") as file:
        document = yaml.safe_load(file)
    with open(schema_path, encoding="utf-8") as file:
        schema = json.load(file)
    routes = {}
    for line in subprocess.run([printer], check=True, capture_output=True, text=True).stdout.splitlines():
        method, path, access = line.split()
        routes[(method.lower(), path)] = access

    failures = []
    passed = 0

    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    errors = sorted(validator_class(schema).iter_errors(document), key=lambda e: list(e.absolute_path))
    for error in errors:
        failures.append("schema: /%s: %s" % ("/".join(map(str, error.absolute_path)), error.message))
    passed += not errors

    broken = sorted({ref for ref in refs(document) if not resolves(document, ref)})
    failures += ["unresolved $ref: " + ref for ref in broken]
    passed += not broken

    described = {}
    for path, item in document.get("paths", {}).items():
        for method, operation in item.items():
            if method in METHODS:
                described[(method, path)] = bool(operation.get("security", document.get("security")))
    missing = sorted(set(routes) - set(described))
    extra = sorted(set(described) - set(routes))
    failures += ["served but not described: %s %s" % (m.upper(), p) for m, p in missing]
    failures += ["described but not served: %s %s" % (m.upper(), p) for m, p in extra]
    passed += not missing and not extra

    wrong_security = sorted(
        key for key in set(routes) & set(described) if described[key] != (routes[key] == "authenticated"))
    failures += ["security differs from the router's: %s %s" % (m.upper(), p) for m, p in wrong_security]
    passed += not wrong_security

    for failure in failures:
        print(failure)
    checks = 4
    print("%d passed, %d failed" % (passed, checks - passed))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
