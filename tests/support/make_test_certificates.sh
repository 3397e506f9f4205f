#!/usr/bin/env bash
# make_test_certificates.sh DIR: the keys and certificates of the TLS tests,
# made afresh in DIR (under the build folder; none of them is ever committed):
#   ca.pem                   the test CA, which the tests trust (SSL_CERT_FILE
#                            natively, the Wine prefix's ROOT store on Windows)
#   leaf.key                 the key of every certificate the test CA signs
#   trusted.pem              localhost and collector.reportsdk.test (the name
#                            only the proxy test's proxy resolves), by the test CA
#   wrong_name.pem           wrong-name.invalid, by the test CA
#   expired.pem              localhost, by the test CA, valid only in 2020
#   not_yet_valid.pem        localhost, by the test CA, valid only from 2040
#   untrusted.pem            localhost, by a second CA that nobody trusts, with
#                            that CA's certificate after it in the chain
#   pinned.key               an EC key for the self-signed certificates:
#   pinned.pem               localhost, self-signed
#   pinned_expired.pem       localhost, self-signed, valid only in 2020
#   pinned_wrong_name.pem    wrong-name.invalid, self-signed
#   pinned.pin, ca.pin, other_ca.pin   the pins of the pinned key and of the
#                            two CAs' keys, made the way docs/collector.md says
#   pinned.spki              the pinned key's DER SubjectPublicKeyInfo
# and the chains that must be refused although each link looks plausible:
#   ee_as_ca.pem             localhost, signed by an end-entity certificate
#                            (CA:FALSE, no keyCertSign) that the test CA
#                            issued, with that certificate after it
#   name_constrained.pem     localhost, by an intermediate CA of the test CA
#                            whose name constraints permit only
#                            allowed.example, with that CA after it
#   appended_pinned.pem      localhost, by an attacker's CA that is not sent,
#                            with pinned.pem after it, unlinked
#   forged_issuer.pem        localhost (forged.invalid in the CN), naming the
#                            test CA as its issuer (no key identifier) but
#                            signed by another key, with ca.pem after it
#   forged_pinned_issuer.pem the same with pinned.pem's subject as the issuer,
#                            with pinned.pem after it
#   cn_only.pem              localhost in the CN only, no subject alternative
#                            name, by the test CA
#   cn_beside_san.pem        localhost in the CN, other-name.invalid as the
#                            one DNS subject alternative name, by the test CA
#   ip_address.pem           127.0.0.1 as an IP subject alternative name, by
#                            the test CA
#   ip_cn_only.pem           127.0.0.1 in the CN only, by the test CA
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/ca.cnf" <<EOF
[ca]
default_ca = test_ca
[test_ca]
database = $work/index.txt
new_certs_dir = $work
serial = $work/serial
default_md = sha256
policy = any_name
unique_subject = no
[any_name]
commonName = supplied
[authority]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[leaf]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = \${ENV::LEAF_AKID}
subjectAltName = \${ENV::LEAF_SAN}
[constrained_authority]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
nameConstraints = critical,permitted;DNS:allowed.example
[cn_only_leaf]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
EOF
: >"$work/index.txt"
echo 1000 >"$work/serial"

now=$(date -u -d '-1 day' +%Y%m%d%H%M%SZ)
later=$(date -u -d '+3650 days' +%Y%m%d%H%M%SZ)
past_start=20200101000000Z past_end=20201231000000Z
future_start=20400101000000Z future_end=20401231000000Z

# issue OUT NAME KEY START END EXTENSIONS [CA-CERT CA-KEY]: without a CA the
# certificate signs itself. NAME is the CN and, unless LEAF_SAN says otherwise
# (IP:127.0.0.1, say), the DNS subject alternative name of a leaf, which names
# its issuer's key unless LEAF_AKID is none.
issue() {
  local out=$1 name=$2 key=$3 start=$4 end=$5 extensions=$6 ca_cert=${7:-} ca_key=${8:-}
  local -x LEAF_SAN=${LEAF_SAN:-DNS:$name} LEAF_AKID=${LEAF_AKID:-keyid}
  openssl req -new -key "$key" -subj "/CN=$name" -out "$work/request.csr" 2>/dev/null
  if [ -n "$ca_cert" ]; then
    openssl ca -batch -notext -config "$work/ca.cnf" -extensions "$extensions" \
      -cert "$ca_cert" -keyfile "$ca_key" -startdate "$start" -enddate "$end" \
      -in "$work/request.csr" -out "$out" 2>/dev/null
  else
    openssl ca -batch -notext -config "$work/ca.cnf" -extensions "$extensions" \
      -selfsign -keyfile "$key" -startdate "$start" -enddate "$end" \
      -in "$work/request.csr" -out "$out" 2>/dev/null
  fi
}

pin_of() {  # the documented way to compute a pin
  openssl x509 -in "$1" -pubkey -noout | openssl pkey -pubin -outform der |
    openssl dgst -sha256 -binary | base64
}

openssl genrsa -out "$work/ca.key" 2048 2>/dev/null
openssl genrsa -out "$work/other_ca.key" 2048 2>/dev/null
openssl genrsa -out leaf.key 2048 2>/dev/null
openssl ecparam -name prime256v1 -genkey -noout -out "$work/pinned.ec" 2>/dev/null
openssl pkey -in "$work/pinned.ec" -out pinned.key

issue ca.pem "reportsdk test CA" "$work/ca.key" "$now" "$later" authority
issue "$work/other_ca.pem" "reportsdk untrusted CA" "$work/other_ca.key" "$now" "$later" authority

# In a subshell: a LEAF_SAN given to a function stays set after it in bash.
(LEAF_SAN=DNS:localhost,DNS:collector.reportsdk.test issue trusted.pem localhost leaf.key \
  "$now" "$later" leaf ca.pem "$work/ca.key")
issue wrong_name.pem wrong-name.invalid leaf.key "$now" "$later" leaf ca.pem "$work/ca.key"
issue expired.pem localhost leaf.key "$past_start" "$past_end" leaf ca.pem "$work/ca.key"
issue not_yet_valid.pem localhost leaf.key "$future_start" "$future_end" leaf ca.pem "$work/ca.key"
issue "$work/untrusted_leaf.pem" localhost leaf.key "$now" "$later" leaf \
  "$work/other_ca.pem" "$work/other_ca.key"
cat "$work/untrusted_leaf.pem" "$work/other_ca.pem" >untrusted.pem

# Whether the ECDSA signature of a certificate has an r and an s of the
# curve's full 32 bytes. Wine's crypt32 rejects a signature with a shorter one
# (about one in 64), so that a pinned certificate would look untrusted under
# Wine only; such a certificate is made again.
full_width_signature() {
  local hex rest length value part
  hex=$(openssl x509 -in "$1" -noout -text | sed -n '/Signature Value:/,$p' | tail -n +2 |
    tr -d ' :\n')
  rest=${hex:4}  # past the SEQUENCE header
  for part in r s; do
    [ "${rest:0:2}" = 02 ] || return 1
    length=$((16#${rest:2:2}))
    value=${rest:4:$((2 * length))}
    rest=${rest:$((4 + 2 * length))}
    [ "${value:0:2}" = 00 ] && value=${value:2}
    [ ${#value} -eq 64 ] && [ "${value:0:2}" != 00 ] || return 1
  done
}

issue_self_signed() {  # issue_self_signed OUT NAME START END
  issue "$1" "$2" pinned.key "$3" "$4" leaf
  until full_width_signature "$1"; do issue "$1" "$2" pinned.key "$3" "$4" leaf; done
}

issue_self_signed pinned.pem localhost "$now" "$later"
issue_self_signed pinned_expired.pem localhost "$past_start" "$past_end"
issue_self_signed pinned_wrong_name.pem wrong-name.invalid "$now" "$later"

openssl x509 -in pinned.pem -pubkey -noout | openssl pkey -pubin -outform der >pinned.spki
pin_of pinned.pem >pinned.pin
pin_of ca.pem >ca.pin
pin_of "$work/other_ca.pem" >other_ca.pin

# The refused chains, last, so that the folder is complete once forged_issuer.pem
# exists.
openssl genrsa -out "$work/end_entity.key" 2048 2>/dev/null
openssl genrsa -out "$work/attacker.key" 2048 2>/dev/null
issue "$work/end_entity.pem" end-entity.invalid "$work/end_entity.key" "$now" "$later" leaf \
  ca.pem "$work/ca.key"
issue "$work/ee_as_ca_leaf.pem" localhost leaf.key "$now" "$later" leaf \
  "$work/end_entity.pem" "$work/end_entity.key"
cat "$work/ee_as_ca_leaf.pem" "$work/end_entity.pem" >ee_as_ca.pem

issue "$work/constrained_ca.pem" "reportsdk constrained CA" "$work/end_entity.key" "$now" \
  "$later" constrained_authority ca.pem "$work/ca.key"
issue "$work/constrained_leaf.pem" localhost leaf.key "$now" "$later" leaf \
  "$work/constrained_ca.pem" "$work/end_entity.key"
cat "$work/constrained_leaf.pem" "$work/constrained_ca.pem" >name_constrained.pem

issue "$work/attacker_ca.pem" "reportsdk attacker CA" "$work/attacker.key" "$now" "$later" authority
issue "$work/appended_leaf.pem" localhost leaf.key "$now" "$later" leaf \
  "$work/attacker_ca.pem" "$work/attacker.key"
cat "$work/appended_leaf.pem" pinned.pem >appended_pinned.pem

issue cn_only.pem localhost leaf.key "$now" "$later" cn_only_leaf ca.pem "$work/ca.key"
LEAF_SAN=DNS:other-name.invalid issue cn_beside_san.pem localhost leaf.key "$now" "$later" leaf \
  ca.pem "$work/ca.key"
LEAF_SAN=IP:127.0.0.1 issue ip_address.pem 127.0.0.1 leaf.key "$now" "$later" leaf ca.pem \
  "$work/ca.key"
issue ip_cn_only.pem 127.0.0.1 leaf.key "$now" "$later" cn_only_leaf ca.pem "$work/ca.key"

# Issuers with the very subject of the test CA and of pinned.pem, but the
# attacker's key.
issue "$work/fake_pinned.pem" localhost "$work/attacker.key" "$now" "$later" authority
LEAF_SAN=DNS:localhost LEAF_AKID=none issue "$work/forged_pinned_leaf.pem" forged.invalid \
  leaf.key "$now" "$later" leaf "$work/fake_pinned.pem" "$work/attacker.key"
cat "$work/forged_pinned_leaf.pem" pinned.pem >forged_pinned_issuer.pem
issue "$work/fake_ca.pem" "reportsdk test CA" "$work/attacker.key" "$now" "$later" authority
LEAF_SAN=DNS:localhost LEAF_AKID=none issue "$work/forged_leaf.pem" forged.invalid leaf.key \
  "$now" "$later" leaf "$work/fake_ca.pem" "$work/attacker.key"
cat "$work/forged_leaf.pem" ca.pem >forged_issuer.pem
