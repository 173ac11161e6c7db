#pragma once
// Tarballs whose headers Python's tarfile writes, in two forms that GNU tar
// and tarfile itself unpack into a notes.txt holding other bytes than a
// reader that passes over the form finds there: a global pax header that
// gives notes.txt its size (its own header says 0, and its data begins with
// two zero blocks, which such a reader takes for the end of the archive),
// and GNU's pax 1.0 sparse form (the member named GNUSparseFile.0/notes.txt,
// its data a map of holes and then the text).

#include <string_view>

namespace kest::test {

// A Python program that writes such a gzip-compressed tarball. Arguments:
// the form ("global-size" or "sparse"), the file to write, the folder its
// members lie in ("" for none), the text of notes.txt (after 1024 NULs in
// the global-size form), then any ordinary members to put before it, each
// as NAME=TEXT.
inline constexpr std::string_view kPaxTarballScript = R"(import gzip, io, sys, tarfile
form, out, folder, text = sys.argv[1:5]
data = text.encode()
def path(name): return folder + '/' + name if folder else name
def member(info, body=b''):
    info.size = len(body) if info.size is None else info.size
    return info.tobuf(tarfile.PAX_FORMAT, 'utf-8', 'surrogateescape') + body + bytes(-len(body) % 512)
def info(name, size=None):
    i = tarfile.TarInfo(path(name))
    i.size = size
    return i
blocks = b''
for pair in sys.argv[5:]:
    name, body = pair.split('=', 1)
    blocks += member(info(name), body.encode())
if form == 'global-size':
    data = bytes(1024) + data
    blocks += tarfile.TarInfo.create_pax_global_header({'size': str(len(data))})
    blocks += member(info('notes.txt', 0)) + data + bytes(-len(data) % 512)
elif form == 'sparse':
    body = b'1\n0\n%d\n' % len(data)
    body += bytes(-len(body) % 512) + data
    sparse = info('GNUSparseFile.0/notes.txt')
    sparse.pax_headers = {'GNU.sparse.major': '1', 'GNU.sparse.minor': '0',
                          'GNU.sparse.name': path('notes.txt'), 'GNU.sparse.realsize': str(len(data))}
    blocks += member(sparse, body)
else:
    sys.exit('no such form: ' + form)
open(out, 'wb').write(gzip.compress(blocks + bytes(1024)))
)";

// A Python program that prints what tarfile extracts of member argv[2] of
// the tarball argv[1].
inline constexpr std::string_view kTarfileExtractScript = R"(import sys, tarfile
with tarfile.open(sys.argv[1]) as t:
    sys.stdout.buffer.write(t.extractfile(sys.argv[2]).read())
)";

}  // namespace kest::test
