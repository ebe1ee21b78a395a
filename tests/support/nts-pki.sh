#!/bin/bash
# Makes a throw-away PKI for the NTS tests in DIR (EC keys: quick to make):
#   ca.crt            the test CA, the only one the program is made to trust
#   server.crt/.key   for nts.test, ntp.test and both loopback addresses, signed by the CA
#   other.crt/.key    the same names, signed by another CA nobody trusts
#   future.crt/.key   the same names, signed by the CA, valid only from 2099 on
#   expired.crt/.key  the same names, signed by the CA, valid only in 2000
#   clientonly.crt/.key  the same names, signed by the CA, for TLS clients only
#   chained.crt/.key  the same names, signed by an intermediate CA that the CA signed; the
#                     file holds both, as a server sends them
#   forged.crt/.key   the same names, signed by a CA that bears the test CA's name but has
#                     a key of its own
#   store.crt         the system's authorities (where it has them) with the test CA among
#                     them: a trust store of a real machine's size
set -euo pipefail
dir=$1
cd "$dir"
names="subjectAltName=DNS:nts.test,DNS:ntp.test,IP:127.0.0.1,IP:::1"
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

ca() {
    key "$1.key"
    openssl req -x509 -new -key "$1.key" -subj "/CN=$2" -days 30 -out "$1.crt" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}
ca ca "Quorvel Test CA"
ca otherca "Another Test CA"

printf '%s\n' "$names" "basicConstraints=CA:FALSE" "keyUsage=digitalSignature" "extendedKeyUsage=serverAuth" > ext.cnf
printf '%s\n' "$names" "basicConstraints=CA:FALSE" "keyUsage=digitalSignature" "extendedKeyUsage=clientAuth" > client.cnf
leaf() { # NAME CA [EXTENSIONS]
    key "$1.key"
    openssl req -new -key "$1.key" -subj "/CN=nts.test" -out "$1.csr" 2>/dev/null
    openssl x509 -req -in "$1.csr" -CA "$2.crt" -CAkey "$2.key" -set_serial "0x$(openssl rand -hex 8)" \
        -days 30 -extfile "${3:-ext.cnf}" -out "$1.crt" 2>/dev/null
}
leaf server ca
leaf other otherca
leaf clientonly ca client.cnf

ca impostor "Quorvel Test CA"
leaf forged impostor

key intermediate.key
openssl req -new -key intermediate.key -subj "/CN=Quorvel Test Intermediate CA" -out intermediate.csr 2>/dev/null
printf '%s\n' "basicConstraints=critical,CA:TRUE" "keyUsage=critical,keyCertSign,cRLSign" > intermediate.cnf
openssl x509 -req -in intermediate.csr -CA ca.crt -CAkey ca.key -set_serial "0x$(openssl rand -hex 8)" \
    -days 30 -extfile intermediate.cnf -out intermediate.crt 2>/dev/null
leaf chainleaf intermediate
cat chainleaf.crt intermediate.crt > chained.crt
mv chainleaf.key chained.key

system=/etc/ssl/certs/ca-certificates.crt
{ [ -r "$system" ] && cat "$system"; cat ca.crt; } > store.crt

# Not yet valid, and no longer valid: openssl x509 cannot set the start, openssl ca can.
for name in future expired; do
    key "$name.key"
    openssl req -new -key "$name.key" -subj "/CN=nts.test" -out "$name.csr" 2>/dev/null
done
mkdir -p cadb && : > cadb/index.txt && echo 01 > cadb/serial
cat > ca.cnf <<CNF
[ca]
default_ca = test
[test]
database = cadb/index.txt
unique_subject = no
serial = cadb/serial
new_certs_dir = cadb
certificate = ca.crt
private_key = ca.key
default_md = sha256
policy = anything
copy_extensions = none
x509_extensions = leaf
[anything]
commonName = supplied
[leaf]
$names
basicConstraints=CA:FALSE
keyUsage=digitalSignature
extendedKeyUsage=serverAuth
CNF
openssl ca -batch -config ca.cnf -in future.csr -out future.crt -notext \
    -startdate 20990101000000Z -enddate 20991231000000Z 2>/dev/null
openssl ca -batch -config ca.cnf -in expired.csr -out expired.crt -notext \
    -startdate 20000101000000Z -enddate 20001231000000Z 2>/dev/null
