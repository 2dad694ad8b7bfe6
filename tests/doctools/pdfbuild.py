"""Hand-made PDF files, byte by byte: objects, classic tables, incremental
updates, object streams and cross-reference streams. Used by the fixture
maker of the PDF tests and by the PDF benchmark's generator."""

import zlib

HEADER = b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n"


def stream(data, extra=b"", length=None):
    """A stream object's body; length overrides the true Length."""
    n = len(data) if length is None else length
    return b"<< /Length %s %s>>\nstream\n%s\nendstream" % (
        n if isinstance(n, bytes) else b"%d" % n, extra, data)


def text_content(text, y=700):
    """A content stream showing one line of text in Helvetica."""
    return b"BT /F1 24 Tf 72 %d Td (%s) Tj ET" % (y, text.encode())


def text_doc(texts, first=10, extra_page=b""):
    """Objects of a document with one page per text: 1 catalogue, 2 page
    tree, 3 font, pages from first on, their contents from first + 100."""
    objs = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    }
    kids = []
    for i, text in enumerate(texts):
        page, content = first + i, first + 100 + i
        kids.append(b"%d 0 R" % page)
        objs[page] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                      b"/Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R %s>>"
                      % (content, extra_page))
        objs[content] = stream(text_content(text))
    objs[2] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(kids), len(texts))
    return objs


def write_objects(out, objs, order=None):
    """Appends the objects; returns their offsets."""
    offsets = {}
    for num in order or sorted(objs):
        offsets[num] = len(out)
        out += b"%d 0 obj\n%s\nendobj\n" % (num, objs[num])
    return offsets


def table(entries):
    """A classic table of {number: offset, or None for free}, in contiguous
    subsections."""
    out = bytearray(b"xref\n")
    nums = sorted(entries)
    i = 0
    while i < len(nums):
        j = i
        while j + 1 < len(nums) and nums[j + 1] == nums[j] + 1:
            j += 1
        out += b"%d %d\n" % (nums[i], j - i + 1)
        for num in nums[i:j + 1]:
            off = entries[num]
            out += (b"0000000000 65535 f \n" if off is None
                    else b"%010d 00000 n \n" % off)
        i = j + 1
    return bytes(out)


def tail(xref_at):
    return b"startxref\n%d\n%%%%EOF\n" % xref_at


def classic(objs, root=1, prefix=b"", trailer=b"", order=None):
    """A whole file with one classic table."""
    out = bytearray(prefix + HEADER)
    offsets = write_objects(out, objs, order)
    offsets[0] = None
    xref_at = len(out)
    size = max(offsets) + 1
    out += table(offsets)
    out += b"trailer\n<< /Size %d /Root %d 0 R %s>>\n" % (size, root, trailer)
    out += tail(xref_at)
    return bytes(out), xref_at


def update(base, prev, changes, size, root=1, trailer=b""):
    """An incremental update of base: changes maps numbers to new bodies, or
    to None to free them. Returns the file and the new section's offset."""
    out = bytearray(base)
    offsets = write_objects(out, {n: b for n, b in changes.items() if b is not None})
    for n, b in changes.items():
        if b is None:
            offsets[n] = None
    xref_at = len(out)
    out += table(offsets)
    out += b"trailer\n<< /Size %d /Root %d 0 R /Prev %d %s>>\n" % (size, root, prev, trailer)
    out += tail(xref_at)
    return bytes(out), xref_at


def object_stream(members):
    """The body of an object stream holding {number: value} in order, with
    its header pairs."""
    head, body = bytearray(), bytearray()
    for num, value in members.items():
        head += b"%d %d " % (num, len(body))
        body += value + b"\n"
    data = zlib.compress(bytes(head + body))
    return stream(data, b"/Type /ObjStm /N %d /First %d /Filter /FlateDecode "
                  % (len(members), len(head)))


def xref_stream_rows(rows, widths=(1, 4, 2)):
    """Rows of (type, field 2, field 3) as big-endian fields."""
    out = bytearray()
    for row in rows:
        for value, width in zip(row, widths):
            out += value.to_bytes(width, "big")
    return bytes(out)
