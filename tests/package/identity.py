"""One identity across the packaging: the maintainer, the upstream contact, the
copyright holder, the homepage and the AppStream id name one organisation and
one domain, and docs/install.md lists the values a distributor sets.
Usage: identity.py SOURCE_DIR"""
import glob
import os
import re
import sys
import xml.etree.ElementTree as ET

src = sys.argv[1]
problems = []


def read(path):
    with open(os.path.join(src, path), encoding="utf-8") as f:
        return f.read()


def field(text, name):
    m = re.search(rf"^{name}: *(.+)$", text, re.M)
    return m.group(1).strip() if m else None


def check(ok, message):
    if not ok:
        problems.append(message)


control, copyright, changelog = read("debian/control"), read("debian/copyright"), read("debian/changelog")
maintainer = field(control, "Maintainer")
homepage = field(control, "Homepage")
m = re.fullmatch(r"(.+) <[^@>]+@([^>]+)>", maintainer or "")
check(m is not None, f"debian/control: Maintainer {maintainer!r} is not 'Name <address>'")
domain = m.group(2) if m else ""
check(homepage and re.match(rf"https://{re.escape(domain)}/", homepage),
      f"debian/control: Homepage {homepage!r} is not under {domain}")
check(field(copyright, "Upstream-Contact") == maintainer, "debian/copyright: Upstream-Contact is not the maintainer")
check(field(copyright, "Source") == homepage, "debian/copyright: Source is not the homepage")
trailers = re.findall(r"^ -- (.+?)  ", changelog, re.M)
check(trailers and all(t == maintainer for t in trailers), f"debian/changelog: entries by {set(trailers)}")
holders = {re.sub(r"^[0-9, -]+", "", c).strip() for c in re.findall(r"^Copyright: *(.+)$", copyright, re.M)}
check(len(holders) == 1, f"debian/copyright: copyright holders {holders}")
organisation = next(iter(holders), "")

root = ET.parse(os.path.join(src, "packaging/sdcard_up_date.metainfo.xml")).getroot()
reversed_domain = ".".join(reversed(domain.split(".")))
app_id = root.findtext("id")
check(app_id == f"{reversed_domain}.sdcard_up_date", f"metainfo: id {app_id!r} is not {reversed_domain}.sdcard_up_date")
developer = root.find("developer")
check(developer is not None and developer.get("id") == reversed_domain
      and developer.findtext("name") == organisation, "metainfo: <developer> is not the copyright holder")
check(root.findtext("developer_name") == organisation, "metainfo: <developer_name> is not the copyright holder")
check(root.findtext("url[@type='homepage']") == homepage, "metainfo: homepage differs from debian/control")
shots = [i.text for i in root.iter("image")]
check(shots and all(s.startswith(homepage) for s in shots), f"metainfo: screenshots {shots} not under the homepage")
for shot in shots:
    check(os.path.exists(os.path.join(src, "docs", os.path.basename(shot))),
          f"metainfo: screenshot {os.path.basename(shot)} is not in docs/")

install = read("docs/install.md")
for value in (organisation, maintainer, homepage, app_id):
    check(value and value in install, f"docs/install.md does not list {value!r}")

# No other placeholder domain is left anywhere in the packaging or the documents.
for path in ["README.md", *glob.glob("debian/**/*", root_dir=src, recursive=True),
             *glob.glob("packaging/*", root_dir=src), *glob.glob("docs/**/*.md", root_dir=src, recursive=True),
             *glob.glob("docs/man/*.scd", root_dir=src)]:
    if not os.path.isfile(os.path.join(src, path)):
        continue
    for other in set(re.findall(r"[A-Za-z0-9_-]+\.example\b", read(path))) - {domain}:
        problems.append(f"{path}: another placeholder domain {other}")

if problems:
    print("\n".join(problems), file=sys.stderr)
    sys.exit(1)
print(f"one identity: {organisation}, {maintainer}, {homepage}, {app_id}")
