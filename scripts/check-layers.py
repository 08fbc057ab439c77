#!/usr/bin/env python3
"""Fails when a file below internal/ reaches a layer it must not know, through its own includes or
through the includes of what it includes. Prints each offending chain, shortest first.

The rules are the table ALLOWED below: each directory of internal/ may reach its own files and
those listed for it, nothing else.
"""
import os
import re
import sys
from collections import deque

# Directory below internal/ -> the directories below internal/ that its files may reach. A file
# under services/db is "services/db"; rules name the longest matching prefix.
ALLOWED = {
    "core": [],
    "models": ["core"],
    "dto": ["core"],
    "interfaces": ["core", "models"],
    "services": ["core", "models", "interfaces", "helpers/text", "helpers/random"],
    "repositories": ["core", "models", "interfaces", "services/db", "helpers/text"],
    "mappers": ["core", "models", "dto", "helpers/text"],
    "helpers": ["core", "models", "dto", "interfaces", "server"],
    "server": ["core", "models", "dto", "interfaces", "helpers", "services/db", "services/mailer"],
    "api": ["core", "models", "dto", "interfaces", "helpers", "mappers", "server"],
    "service_provider": ["core", "models", "interfaces", "services", "repositories"],
    # The operator's tools (backup, migrate and their plain connection): never on the request path.
    "tools": ["core", "models", "interfaces", "services/db", "services/env", "services/schema", "helpers/text"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"(internal/[^"]+)"', re.M)


def layer_of(path):
    """"internal/services/db/db.h" -> "services/db"; the directory two levels below internal/."""
    parts = path.split("/")[1:-1]
    return "/".join(parts[:2]) if parts else ""


def allowed(src_layer, inc):
    """May a file of src_layer include inc? Rules name a directory ("services/db") or one file
    without its extension ("helpers/text")."""
    top = src_layer.split("/")[0]
    rel = os.path.splitext(inc[len("internal/"):])[0]
    if rel.split("/")[0] == top:
        return True
    return any(rel == a or rel.startswith(a + "/") for a in ALLOWED.get(top, []))


def main(root):
    os.chdir(root)
    includes = {}
    for dirpath, _, files in os.walk("internal"):
        for f in files:
            if f.endswith((".h", ".cpp")):
                p = os.path.join(dirpath, f)
                with open(p, encoding="utf-8") as fh:
                    includes[p] = INCLUDE.findall(fh.read())
    bad = []
    for src in sorted(includes):
        src_layer = layer_of(src)
        # Breadth first, so that the chain printed is a shortest one.
        seen = {src: None}
        queue = deque([src])
        while queue:
            cur = queue.popleft()
            for inc in includes.get(cur, []):
                if inc in seen:
                    continue
                seen[inc] = cur
                if inc not in includes:
                    bad.append(f"{cur}: includes {inc}, which does not exist")
                    continue
                if not allowed(src_layer, inc):
                    chain = [inc]
                    while seen[chain[-1]] is not None:
                        chain.append(seen[chain[-1]])
                    bad.append(f"{src} ({src_layer}) reaches {layer_of(inc)}: " + " -> ".join(reversed(chain)))
                    continue  # one report per forbidden file is enough
                queue.append(inc)
    for line in bad:
        print(line)
    if bad:
        print(f"check-layers: {len(bad)} forbidden include(s); the rules are at the top of {sys.argv[0]}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")))
