#!/bin/sh
# Makes the launcher tests' installers from the stub: unsigned, signed by the expected publisher,
# signed by someone else (both under one throw-away root made here), and a signed one altered
# after signing. The keys live only in the build tree and are made anew with every stub.
# Usage: sign-stubs.sh <stub.exe> <output folder>
set -eu
stub=$1
out=$2
rm -rf "$out"
mkdir -p "$out"
cd "$out"

cat >ext.cnf <<'CNF'
[root]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[signer]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
authorityKeyIdentifier = keyid
CNF

quiet() { "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }; }

quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 2 \
  -subj "/CN=Vistaloom Lane Throw-away Root" -extensions root -config ext.cnf -set_serial 1
for who in publisher other; do
  case $who in
    publisher) name="Vistaloom Lane Publisher" ;;
    other) name="Someone Else Entirely" ;;
  esac
  quiet openssl req -newkey rsa:2048 -nodes -keyout $who.key -out $who.csr -subj "/CN=$name"
  quiet openssl x509 -req -in $who.csr -CA root.pem -CAkey root.key -out $who.pem -days 2 \
    -extfile ext.cnf -extensions signer -set_serial $(od -An -N4 -tu4 /dev/urandom | tr -d ' ')
  quiet osslsigncode sign -certs $who.pem -key $who.key -h sha256 -n "Vistaloom" -in "$stub" -out signed-by-$who.exe
done
quiet openssl x509 -in root.pem -outform DER -out root.der
cp "$stub" unsigned.exe

# One byte of the DOS stub's message changed: still a valid program, no longer the signed one.
cp signed-by-publisher.exe altered.exe
offset=$(grep -abo 'DOS mode' altered.exe | head -n1 | cut -d: -f1)
printf 'M' | dd of=altered.exe bs=1 seek=$((offset + 4)) conv=notrunc 2>/dev/null
rm -f ./*.key ./*.csr ext.cnf
