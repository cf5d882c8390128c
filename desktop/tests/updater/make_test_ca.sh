#!/bin/sh
# Makes a test certificate authority and a server certificate for one host, in DIR:
# ca.pem (to trust), server.pem and server.key (for https_test_server.py).
# Usage: make_test_ca.sh DIR HOST
set -e
cd "$1"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=Tessary-Test-CA 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=$2" 2>/dev/null
printf 'subjectAltName=DNS:%s\n' "$2" >ext.cnf
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 \
  -extfile ext.cnf 2>/dev/null
