/*
 * Stands in for a package registry with a folder that fake curl, cargo and uv share. Publishing
 * stores the package and then creates an empty file at the path of the registry's API address, and
 * curl answers 200 or 404 by whether that path exists. Installing takes packages from the same
 * folder, so a version has to be published through these fakes before it can be installed by name.
 * The scripts take the sandbox's bin folder off PATH before they start other tools, since they
 * would otherwise call the fakes again. The programs keep no state outside the disk.
 */
#include "support/fake_index.hpp"

#include <string>

#include "settings.hpp"

namespace kest::test {

namespace fs = std::filesystem;

namespace {

// Run as: sh -c SCRIPT curl INDEX ARGS...
const char* const kCurlScript = R"SH(index=$1; shift
url=
for a; do url=$a; done
case "$url" in https://*) ;; *) printf 404; exit 0 ;; esac
path=${url#https://}
path=${path%%\?*}
path=${path%/}
if [ -e "$index/$path" ]; then printf 200; else printf 404; fi
)SH";

// The cargo scripts run as: sh -c SCRIPT cargo INDEX BIN_DIR HOST [ARGS...].
// They run the real tools: the sandbox's bin folder (where the fakes are) is
// taken off the front of PATH first. This start also reads the crate's name
// and version as cargo does; $api is the registry's API folder in the index.
const std::string kCargoStart = R"SH(set -e
index=$1; PATH=${PATH#"$2:"}; api=$index/$3/api/v1/crates
meta=$(cargo metadata --no-deps --format-version 1 --offline)
n=$(printf '%s' "$meta" | jq -r '.packages[0].name')
v=$(printf '%s' "$meta" | jq -r '.packages[0].version')
)SH";

// cargo's dry run asks the index first, and refuses a version it lists.
const std::string kCargoDryRunScript = kCargoStart + R"SH(
if [ -e "$api/$n/$v" ]; then
  printf 'error: crate %s@%s already exists on crates.io index\n' "$n" "$v" >&2
  exit 101
fi
exec cargo package --allow-dirty --quiet
)SH";

// The order matters because `set -e` stops at the first failure: the version's marker is written
// last, so a package that could not be built or unpacked is not listed as published. For demo
// 0.1.0 the archive is demo-0.1.0.crate, whose top folder is stripped so that Cargo.toml lies
// directly in crates/demo/0.1.0, where the install script points `--path`. The temporary target
// folder keeps the archive out of the project and is removed by the trap on failure too. Without
// --allow-dirty, cargo itself refuses uncommitted changes.
const std::string kCargoPublishScript = kCargoStart + R"SH(
if [ -e "$api/$n/$v" ]; then
  printf 'error: failed to publish to registry at https://crates.io\n\nCaused by:\n' >&2
  printf '  the remote server responded with an error (status 400 Bad Request): ' >&2
  printf 'crate version `%s` is already uploaded\n' "$v" >&2
  exit 101
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cargo package --no-verify --quiet --target-dir "$out"
mkdir -p "$index/crates/$n/$v" "$api/$n"
tar -xzf "$out/package/$n-$v.crate" -C "$index/crates/$n/$v" --strip-components=1
: > "$api/$n/$v"
printf '   Uploaded %s v%s to registry `crates-io`\n' "$n" "$v" >&2
)SH";

// ARGS: install NAME --version =V --root R
const char* const kCargoInstallScript = R"SH(set -e
index=$1; PATH=${PATH#"$2:"}; shift 3
if [ "$#" -ne 6 ] || [ "$3" != --version ] || [ "$5" != --root ]; then
  echo "fake cargo: unsupported install form" >&2; exit 99
fi
n=$2; v=${4#=}
if [ ! -d "$index/crates/$n/$v" ]; then
  printf 'error: could not find `%s` in registry `crates-io` with version `=%s`\n' "$n" "$v" >&2; exit 101
fi
exec cargo install --offline --quiet --path "$index/crates/$n/$v" --root "$6"
)SH";

// Run as: python3 -c SCRIPT INDEX BIN_DIR ARGS...
const char* const kUvScript = R"PY(
import base64, fnmatch, glob, hashlib, io, os, re, shutil, subprocess, sys, tarfile, tempfile, tomllib, zipfile

index, bin_dir, *args = sys.argv[1:]
os.environ['PATH'] = os.pathsep.join(p for p in os.environ.get('PATH', '').split(os.pathsep) if p != bin_dir)

def fail(message, code=2):
    sys.stderr.write(message + '\n')
    sys.exit(code)

def project():
    with open('pyproject.toml', 'rb') as f:
        return tomllib.load(f)['project']

def dist_name(name):
    return re.sub(r'[-_.]+', '_', name).lower()

def project_files():
    # What the build backend packs: the files git would track, .gitignore honoured.
    run = subprocess.run(['git', 'ls-files', '-z', '--cached', '--others', '--exclude-standard'],
                         capture_output=True)
    if run.returncode == 0:
        files = [f for f in run.stdout.decode().split('\0') if f]
    else:
        ignore = []
        if os.path.exists('.gitignore'):
            ignore = [l.strip().strip('/') for l in open('.gitignore') if l.strip() and not l.startswith('#')]
        skip = lambda name: name == '.git' or any(fnmatch.fnmatch(name, p) for p in ignore)
        files = []
        for top, dirs, names in os.walk('.'):
            dirs[:] = [d for d in dirs if not skip(d)]
            files += [os.path.relpath(os.path.join(top, n)) for n in names if not skip(n)]
    return sorted(f for f in files if os.path.isfile(f))

def metadata(meta):
    lines = ['Metadata-Version: 2.4', 'Name: ' + meta['name'], 'Version: ' + meta['version']]
    if meta.get('description'):
        lines.append('Summary: ' + meta['description'])
    return ('\n'.join(lines) + '\n').encode()

def build_sdist(out):
    meta = project()
    base = dist_name(meta['name']) + '-' + meta['version']
    path = os.path.join(out, base + '.tar.gz')
    with tarfile.open(path, 'w:gz') as tar:
        for f in project_files():
            tar.add(f, arcname=base + '/' + f)
        data = metadata(meta)
        info = tarfile.TarInfo(base + '/PKG-INFO')
        info.size = len(data)
        tar.addfile(info, io.BytesIO(data))
    return path

def build_wheel(out):
    meta = project()
    dist, version = dist_name(meta['name']), meta['version']
    info = dist + '-' + version + '.dist-info'
    packages = {f.split('/')[0] for f in project_files() if f.count('/') == 1 and f.endswith('/__init__.py')}
    packages.discard('tests')
    entries = [(f, open(f, 'rb').read()) for f in project_files()
               if f.split('/')[0] in packages and f.endswith('.py')]
    entries.append((info + '/METADATA', metadata(meta)))
    wheel = b'Wheel-Version: 1.0\nGenerator: fake\nRoot-Is-Purelib: true\nTag: py3-none-any\n'
    entries.append((info + '/WHEEL', wheel))
    scripts = meta.get('scripts', {})
    if scripts:
        text = '[console_scripts]\n' + ''.join(k + ' = ' + v + '\n' for k, v in scripts.items())
        entries.append((info + '/entry_points.txt', text.encode()))
    digest = lambda d: base64.urlsafe_b64encode(hashlib.sha256(d).digest()).rstrip(b'=').decode()
    record = ''.join(n + ',sha256=' + digest(d) + ',' + str(len(d)) + '\n' for n, d in entries) + info + '/RECORD,,\n'
    path = os.path.join(out, dist + '-' + version + '-py3-none-any.whl')
    with zipfile.ZipFile(path, 'w') as z:
        for n, d in entries:
            z.writestr(n, d)
        z.writestr(info + '/RECORD', record)
    return path

def pip_install(targets, find_links):
    venv = os.environ.get('VIRTUAL_ENV') or fail('error: No virtual environment found')
    run = [sys.executable, '-m', 'pip', '--python', os.path.join(venv, 'bin', 'python'), 'install', '--quiet',
           '--no-index', '--disable-pip-version-check', '--no-cache-dir', '--find-links', find_links, *targets]
    sys.exit(subprocess.run(run).returncode)

command = args[0] if args else ''
rest = args[1:]
if args == ['--version']:
    print('uv 0.5.11')
elif command == 'run' and rest[:1] == ['python']:
    sys.exit(subprocess.run([sys.executable, *rest[1:]]).returncode)
elif command == 'build':
    out, sdist_only = 'dist', False
    while rest:
        a = rest.pop(0)
        if a == '--sdist': sdist_only = True
        elif a == '--out-dir' and rest: out = rest.pop(0)
        else: fail('fake uv: unsupported build argument: ' + a, 99)
    os.makedirs(out, exist_ok=True)
    built = [build_sdist(out)] + ([] if sdist_only else [build_wheel(out)])
    sys.stderr.write(''.join('Successfully built ' + b + '\n' for b in built))
elif command == 'publish':
    dry_run, check_url, files = False, None, []
    while rest:
        a = rest.pop(0)
        if a == '--dry-run': dry_run = True
        elif a == '--trusted-publishing' and rest: rest.pop(0)
        elif a == '--check-url' and rest: check_url = rest.pop(0)
        elif a.startswith('-'): fail('fake uv: unsupported publish argument: ' + a, 99)
        else: files += sorted(glob.glob(a))
    if not files:
        fail('error: No files found to publish')
    if dry_run:
        sys.stderr.write('Checking %d files\n' % len(files))
        sys.exit(0)
    if not check_url:
        fail('fake uv: publish without --check-url', 99)
    meta = project()
    host = check_url.split('/')[2]
    docs = [os.path.join(index, host, 'pypi', meta['name'], 'json'),
            os.path.join(index, host, 'pypi', meta['name'], meta['version'], 'json')]
    if os.path.exists(docs[1]):
        fail('error: Failed to publish: File already exists (HTTP 400 Bad Request)')
    os.makedirs(os.path.join(index, 'files'), exist_ok=True)
    for f in files:
        sys.stderr.write('Uploading ' + os.path.basename(f) + '\n')
        shutil.copy(f, os.path.join(index, 'files'))
    for doc in docs:
        os.makedirs(os.path.dirname(doc), exist_ok=True)
        open(doc, 'w').close()
elif command == 'venv' and len(rest) == 1:
    sys.exit(subprocess.run([sys.executable, '-m', 'venv', '--without-pip', rest[0]]).returncode)
elif command == 'pip' and rest[:1] == ['install'] and rest[1:] == ['.']:
    with tempfile.TemporaryDirectory() as out:
        build_wheel(out)
        pip_install([dist_name(project()['name'])], out)
elif command == 'pip' and rest[:1] == ['install'] and len(rest) == 2:
    pip_install([rest[1]], os.path.join(index, 'files'))
else:
    fail('fake uv: no answer for: ' + ' '.join(args), 99)
)PY";

}  // namespace

// A new index is an empty folder, so lookups give 404 until something is published or a file is
// put there.
FakeIndex::FakeIndex(const Sandbox& box) : box_(box), root_(box.root() / "index") { fs::create_directories(root_); }

// Uses the same layout as the curl script, which drops the scheme, the query and one trailing
// slash: HOST/pypi/demo/json is looked up under root_ by that very path. A folder counts as
// present too, so a crate's name is found once one version exists. The argument must not begin
// with a slash, since joining an absolute path would discard root_.
bool FakeIndex::has(const std::string& host_and_path) const { return fs::exists(root_ / host_and_path); }

// The script takes the last argument as the URL and ignores the options before it, so callers have
// to put the URL at the end. It prints the bare status code and no body, whatever output format
// was asked for. A missing path or an address that is not https prints 404 and still exits 0, so
// the result must be read from the output and not from the exit code.
FakeProgram FakeIndex::install_curl() const {
  FakeProgram curl = box_.install_fake("curl");
  curl.otherwise({.run = {"sh", "-c", kCurlScript, "curl", root_.string(), "{args}"}});
  return curl;
}

FakeProgram FakeIndex::install_cargo() const {
  FakeProgram cargo = box_.install_fake("cargo");
  // Must be spelled as it is in PATH: the scripts remove this text and its colon from the front,
  // so BIN:/usr/bin becomes /usr/bin. If it did not match, `cargo metadata` inside a script would
  // reach the fake again.
  const std::string bin = box_.bin_dir().string();
  // Becomes the first folder below the index for API paths, so the marker for demo 0.1.0 is
  // HOST/api/v1/crates/demo/0.1.0, the path that curl checks for a URL on that host.
  const std::string host(settings::cargo_registry_host);
  cargo.otherwise(fake_passthrough("cargo"));
  // This and the next rule match whole argument lists. A form such as `publish --dry-run` alone
  // fits neither and goes to the passthrough, so a change to the flags the tool sends needs a
  // change here. The dry run lets cargo verify the package by building it, and writes nothing to
  // the index.
  cargo.on({"publish", "--dry-run", "--allow-dirty"},
           {.run = {"sh", "-c", kCargoDryRunScript, "cargo", root_.string(), bin, host}});
  // No "{args}" is passed, because the script reads the crate's name and version from the project
  // in the working folder.
  cargo.on({"publish"}, {.run = {"sh", "-c", kCargoPublishScript, "cargo", root_.string(), bin, host}});
  // The arguments include the word install itself, which is why the script expects six after its
  // shift: install demo --version =0.1.0 --root R. It strips the equals sign and builds offline
  // from the unpacked crate, so dependencies must already be available locally. Another form exits
  // 99.
  cargo.on_prefix({"install"},
                  {.run = {"sh", "-c", kCargoInstallScript, "cargo", root_.string(), bin, host, "{args}"}});
  return cargo;
}

// One Python script serves all the uv subcommands. `build` writes an sdist and a wheel, `publish`
// copies the files into index/files and then marks the name and the version as present, and `pip
// install NAME` looks in index/files alone. `pip install .` skips the index and builds a wheel in
// a temporary folder. Both installs need VIRTUAL_ENV. A real publish needs --check-url, whose
// third part when split at slashes is the host folder; a dry run just counts the files and changes
// nothing.
FakeProgram FakeIndex::install_uv() const {
  FakeProgram uv = box_.install_fake("uv");
  // Unlike `sh -c`, `python3 -c` takes no extra word for its own name: sys.argv[0] is "-c", so the
  // index folder comes directly after the script, followed by the bin folder and uv's arguments.
  uv.otherwise({.run = {"python3", "-c", kUvScript, root_.string(), box_.bin_dir().string(), "{args}"}});
  return uv;
}

}  // namespace kest::test
