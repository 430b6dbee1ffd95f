#!/usr/bin/env python3
"""Prints the cases of a Python test file, one a line, read from its source without running it:
"Class.test_name" for each unittest case (methods inherited from classes in the same file
included) and NAME for each top-level `def scenario_NAME`.

Usage: list_test_cases.py FILE
"""
import ast
import sys


def cases(tree):
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}

    def tests_of(name, seen=()):
        node = classes.get(name)
        if node is None or name in seen:
            return []
        own = [item.name for item in node.body
               if isinstance(item, ast.FunctionDef) and item.name.startswith("test")]
        inherited = [test for base in node.bases if isinstance(base, ast.Name)
                     for test in tests_of(base.id, seen + (name,))]
        return own + [test for test in inherited if test not in own]

    found = [f"{name}.{test}" for name in classes for test in tests_of(name)]
    found += [node.name.removeprefix("scenario_") for node in tree.body
              if isinstance(node, ast.FunctionDef) and node.name.startswith("scenario_")]
    return found


def main():
    with open(sys.argv[1], encoding="utf-8") as source:
        tree = ast.parse(source.read(), sys.argv[1])
    for case in cases(tree):
        print(case)


if __name__ == "__main__":
    main()
