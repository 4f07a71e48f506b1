#!/usr/bin/python3
# Writes replacement_table.txt: ill-formed UTF-8 and UTF-16 with what Python's
# 'replace' error handler makes of them (one U+FFFD per maximal ill-formed
# subsequence). Run: /usr/bin/python3 make_replacement_table.py > replacement_table.txt
import random

rng = random.Random(20270101)
fixed8 = [b'a\xffb\xe2\x82', b'\xed\xa0\x80', b'\xc0\xaf', b'\xe0\x80\x80', b'\xf4\x90\x80\x80',
          b'\xf0\x9f\x98', b'\xf0\x9f\x98\x80', b'\x80', b'\xbf\xbf', b'\xc2', b'\xe2\x82\xac',
          b'\xf5\x80', b'\xfe\xff', b'\xe1\x80\xe1\x80\x80', b'\xed\x9f\xbf', b'\xee\x80\x80\xc3']
atoms = [b'a', b'\x00', b'\x7f', b'\x80', b'\xbf', b'\xc0', b'\xc1', b'\xc2', b'\xdf', b'\xe0', b'\xe1',
         b'\xed', b'\xef', b'\xf0', b'\xf4', b'\xf5', b'\xff', b'\xa0', b'\x9f', b'\x90', b'\x8f',
         'é'.encode(), '€'.encode(), '😀'.encode()]
cases8 = list(fixed8)
for _ in range(300):
    cases8.append(b''.join(rng.choice(atoms) for _ in range(rng.randint(1, 8))))

def units(s):
    b = s.encode('utf-16-le', 'surrogatepass')
    return [int.from_bytes(b[i:i + 2], 'little') for i in range(0, len(b), 2)]

print('# utf8 <hex bytes> -> <hex UTF-16 units> ; utf16 <hex units> -> <hex UTF-8 bytes>')
for c in cases8:
    out = units(c.decode('utf-8', 'replace'))
    print('utf8', c.hex() or '-', ' '.join('%04x' % u for u in out) or '-')

fixed16 = [[0x61, 0xD800, 0x62], [0xDC00], [0xD800], [0xD800, 0xD800, 0xDC00], [0xDBFF, 0xDFFF],
           [0xDC00, 0xD800], [0xFFFF, 0x0000, 0xD83D]]
u_atoms = [0x61, 0x00, 0xE9, 0xFFFF, 0xFFFD, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0x20AC]
cases16 = list(fixed16)
for _ in range(200):
    cases16.append([rng.choice(u_atoms) for _ in range(rng.randint(1, 6))])
for c in cases16:
    raw = b''.join(u.to_bytes(2, 'little') for u in c)
    out = raw.decode('utf-16-le', 'replace').encode('utf-8')
    print('utf16', ' '.join('%04x' % u for u in c), out.hex() or '-')
