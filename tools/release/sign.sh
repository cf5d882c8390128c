#!/usr/bin/env bash
# Makes the signed release of a Tessary.app bundle: the gzip-compressed tar archive, its
# minisign signature (trusted comment "version:X.Y.Z"), and the release manifest latest.json
# for https://HOST/updates/latest.json.
# Usage: tools/release/sign.sh BUNDLE VERSION SECRET_KEY OUT_DIR [HOST] [NOTES]
#   HOST defaults to updates.tessary.app (the build's TESSARY_UPDATE_HOST must match).
set -euo pipefail
if [ $# -lt 4 ]; then
  sed -n '2,7p' "$0" >&2
  exit 2
fi
bundle=$1 version=${2#v} key=$3 out=$4
host=${5:-updates.tessary.app}
notes=${6:-}

if [ ! -x "$bundle/Contents/Linux/tessary" ]; then
  echo "sign.sh: $bundle is not a Tessary.app bundle" >&2
  exit 1
fi
case $version in
  *[!0-9A-Za-z.+-]* | "") echo "sign.sh: '$version' is not a version" >&2; exit 1 ;;
esac

arch=$(uname -m)
name=Tessary-$version-linux-$arch.app.tar.gz
mkdir -p "$out"
archive=$out/$name
# One top-level directory; owner and group are not carried into the install.
tar -C "$(dirname "$bundle")" --owner=0 --group=0 --numeric-owner -czf "$archive" "$(basename "$bundle")"
minisign -S -s "$key" -m "$archive" -x "$archive.minisig" -t "version:$version	file:$name"

python3 - "$out/latest.json" "$version" "$notes" "https://$host/updates/$name" "$archive.minisig" "linux-$arch-app" <<'PY'
import base64, datetime, json, sys
path, version, notes, url, sig_file, platform = sys.argv[1:7]
with open(sig_file, "rb") as f:
    signature = base64.b64encode(f.read()).decode()
manifest = {
    "version": version,
    "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    "platforms": {platform: {"url": url, "signature": signature}},
}
if notes:
    manifest["notes"] = notes
with open(path, "w") as f:
    json.dump(manifest, f, ensure_ascii=False, indent=2)
    f.write("\n")
PY
echo "$archive"
echo "$out/latest.json"
