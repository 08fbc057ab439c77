/*
 * Writes, checks and restores a tar archive of a database dump, the photo files, optionally the
 * configuration, and last a manifest with sizes and SHA-256 sums. Create ties the database part to
 * one exported snapshot, whose transaction stays open until the photos are in. Verify is a pass of
 * ReadArchive followed by Check; Restore runs Verify first and then reads the archive again
 * through RestoreSink, so nothing is written for an archive that fails the check. Sweep needs no
 * archive and deletes old files that no photo row names. Temporary files are shared with a signal
 * handler through g_cleanup.
 */
#include "internal/tools/backup/backup.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "internal/tools/migrate/migrate.h"
#include "internal/tools/pgconn/pgconn.h"

extern char** environ;

namespace quorvalent::tools::backup {

namespace fs = std::filesystem;
namespace schema = services::schema;

namespace {

// A manifest is small; anything far larger is not one of ours and is not read into memory.
constexpr la_int64_t kManifestLimit = 64 << 20;
constexpr std::size_t kChunk = 1 << 16;

// Takes the error number as an argument, so a caller can save errno before a call such as close()
// that may change it.
Error SystemError(const std::string& what, int err) { return Error::Plain(what + ": " + std::strerror(err)); }

// SHA-256 over bytes that arrive in pieces. Hex() finalizes the context, so it is called once,
// after the last Add().
class Sha256 {
public:
    Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
    void Add(const void* p, std::size_t n) { EVP_DigestUpdate(ctx_.get(), p, n); }
    std::string Hex() {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(ctx_.get(), md, &len);
        static constexpr char kHex[] = "0123456789abcdef";
        std::string out;
        for (unsigned i = 0; i < len; ++i) {
            // High half first: the byte 0xa7 gives a and then 7, so the 32 bytes of a sum make 64
            // characters.
            out.push_back(kHex[md[i] >> 4]);
            out.push_back(kHex[md[i] & 15]);
        }
        return out;
    }

private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
};

// --- files left behind by an interrupted run --------------------------------------------------

// Paths a signal must remove before the process ends: fixed slots, read in the handler.
constexpr int kSlots = 4;
// An empty string marks a free slot. The arrays are fixed because a signal handler may neither
// allocate memory nor rely on a std::string that is just being changed.
char g_cleanup[kSlots][4096];

// After the unlinks the default action is set again and the signal raised once more, so the
// process ends by that signal and its parent sees the true reason.
void OnSignal(int sig) {
    for (auto& p : g_cleanup)
        if (p[0]) ::unlink(p);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Removes its path when it goes, and when a signal ends the process first.
class TempPath {
public:
    // Takes the first free slot. When all four are taken, or the path with its terminator does not
    // fit in 4096 bytes, slot_ stays -1: the destructor still removes the file, but a signal does
    // not.
    explicit TempPath(fs::path p) : path_(std::move(p)) {
        for (int i = 0; i < kSlots; ++i) {
            if (g_cleanup[i][0]) continue;
            const auto& s = path_.native();
            if (s.size() >= sizeof g_cleanup[i]) break;
            std::memcpy(g_cleanup[i], s.c_str(), s.size() + 1);
            slot_ = i;
            break;
        }
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, OnSignal);
    }
    ~TempPath() {
        // The file goes before its slot is freed: a signal between the two steps finds the path
        // still listed, and a second unlink of a missing file changes nothing.
        if (!path_.empty()) ::unlink(path_.c_str());
        if (slot_ >= 0) g_cleanup[slot_][0] = '\0';
    }
    // A copy would remove the same path twice and free a slot that is not its own.
    TempPath(const TempPath&) = delete;
    TempPath& operator=(const TempPath&) = delete;
    const fs::path& Path() const { return path_; }
    // The file stays: it has become the result.
    void Keep() {
        if (slot_ >= 0) g_cleanup[slot_][0] = '\0';
        slot_ = -1;
        path_.clear();
    }

private:
    fs::path path_;
    int slot_ = -1;
};

// A new file beside `near`, named after it, open for writing (mode 0600).
Result<std::pair<int, std::unique_ptr<TempPath>>> NewTempFile(const fs::path& near, const std::string& tag) {
    // mkostemp replaces the six X in place: near /b/x.tar and tag partial give a name such as
    // /b/x.tar.partial-k3Zq9A. It lies in the same directory and so on the same file system, which
    // a later link() to the final name needs.
    std::string tmpl = near.string() + "." + tag + "-XXXXXX";
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return Fail(SystemError("cannot create a file beside " + near.string(), errno));
    return std::pair{fd, std::make_unique<TempPath>(tmpl)};
}

// write() may take fewer bytes than offered; the loop goes on from where it stopped until all n
// are out. An interrupted call is repeated, and an n of 0 succeeds without a write.
Status WriteAll(int fd, const char* p, std::size_t n, const std::string& what) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return Fail(SystemError("write " + what, errno));
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return {};
}

// --- PostgreSQL's programs --------------------------------------------------------------------

// Single-quoted for a libpq connection string: the database name as a whole, whatever it holds.
std::string ConnInfoDatabase(const std::string& name) {
    // The name it's becomes dbname='it\'s'. Unquoted, a name with a space or an equals sign would
    // be read as further connection parameters.
    std::string out = "dbname='";
    for (char c : name) {
        if (c == '\\' || c == '\'') out.push_back('\\');
        out.push_back(c);
    }
    return out + "'";
}

// Runs pg_dump, pg_restore or psql with the connection in its environment: no shell, no password
// on a command line, and none of the caller's own PG* settings in the way. Without `connect` the
// tool gets no database to connect to (pg_restore writing a script).
Status RunPgTool(std::vector<std::string> args, const db::ConnSettings& s, bool connect = true) {
    std::vector<std::string> env;
    // The test is on the first two letters alone, so any variable that starts with PG is dropped,
    // PGOPTIONS and PGTZ among them.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "PG", 2) != 0) env.emplace_back(*e);
    const std::pair<const char*, const std::string*> given[] = {
        {"PGHOST", &s.host}, {"PGPORT", &s.port}, {"PGUSER", &s.user}, {"PGPASSWORD", &s.password}};
    // An empty setting is left out rather than passed as an empty string, so libpq falls back on
    // its own default for it.
    for (const auto& [k, v] : given)
        if (!v->empty()) env.push_back(std::string(k) + "=" + *v);
    env.push_back("PGSSLMODE=disable");
    env.push_back("PGGSSENCMODE=disable");
    env.push_back("PGAPPNAME=quorvalent-backup");
    if (connect) args.push_back("--dbname=" + ConnInfoDatabase(s.dbname));

    // exec wants arrays of char pointers that end in a null. The pointers lead into args and env,
    // which must not change from here on. They are built before the fork, so the child has nothing
    // to do but exec.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return Fail(SystemError("fork", errno));
    // In the child execvpe returns only on failure. _exit then leaves without running destructors
    // or flushing buffers that belong to the parent; 127 is the status tested for below.
    if (pid == 0) {
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    int st = 0;
    // A caught signal may interrupt the wait; giving up then would leave the child unreaped and
    // its result unknown.
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(st) && WEXITSTATUS(st) == 0) return {};
    if (WIFEXITED(st) && WEXITSTATUS(st) == 127)
        return Fail(Error::Plain(args[0] + " could not be run: install postgresql-client-15"));
    return Fail(Error::Plain(
        args[0] + " failed (" +
        (WIFEXITED(st) ? "exit status " + std::to_string(WEXITSTATUS(st)) : "signal " + std::to_string(WTERMSIG(st))) +
        "); its message is above"));
}

// --- the archive ------------------------------------------------------------------------------

struct ArchiveFree {
    void operator()(archive* a) const { archive_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;
struct EntryFree {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

Error ArchiveError(archive* a, const std::string& what) {
    // libarchive may have no text for a failure, and a null pointer cannot be added to a
    // std::string.
    const char* msg = archive_error_string(a);
    return Error::Plain(what + ": " + (msg ? msg : "unknown archive error"));
}

// Builds the tar archive in order: Open, then Add or AddFile for the members, then Close. The
// ManifestFile that both return carries the hash of the bytes as they went in, so the manifest
// describes the archive and not the files on disk. The descriptor stays the caller's to close.
class Writer {
public:
    Status Open(int fd) {
        a_.reset(archive_write_new());
        if (!a_ || archive_write_set_format_pax_restricted(a_.get()) != ARCHIVE_OK ||
            archive_write_open_fd(a_.get(), fd) != ARCHIVE_OK)
            return Fail(ArchiveError(a_.get(), "cannot start the archive"));
        return {};
    }
    // One member from memory.
    Result<ManifestFile> Add(const std::string& name, std::string_view bytes) {
        if (auto st = Header(name, static_cast<std::int64_t>(bytes.size())); !st) return Fail(st.error());
        Sha256 sha;
        sha.Add(bytes.data(), bytes.size());
        // 150000 bytes go out as 65536, 65536 and 18928; an empty member has a header and no data.
        for (std::size_t off = 0; off < bytes.size(); off += kChunk) {
            const auto n = std::min(kChunk, bytes.size() - off);
            if (archive_write_data(a_.get(), bytes.data() + off, n) != static_cast<la_ssize_t>(n))
                return Fail(ArchiveError(a_.get(), "write " + name));
        }
        return ManifestFile{name, static_cast<std::int64_t>(bytes.size()), sha.Hex()};
    }
    // One member streamed from an open file of known size.
    Result<ManifestFile> AddFile(const std::string& name, int fd, std::int64_t size) {
        if (auto st = Header(name, size); !st) return Fail(st.error());
        Sha256 sha;
        std::vector<char> buf(kChunk);
        // Reads exactly the announced size: bytes appended to the file meanwhile are left out, and
        // a file that ends early is an error, since the header is already written and cannot be
        // corrected.
        std::int64_t left = size;
        while (left > 0) {
            const ssize_t n = ::read(fd, buf.data(), static_cast<std::size_t>(std::min<std::int64_t>(left, kChunk)));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return Fail(Error::Plain("read " + name + ": the file changed while it was copied"));
            sha.Add(buf.data(), static_cast<std::size_t>(n));
            if (archive_write_data(a_.get(), buf.data(), static_cast<std::size_t>(n)) != n)
                return Fail(ArchiveError(a_.get(), "write " + name));
            left -= n;
        }
        return ManifestFile{name, size, sha.Hex()};
    }
    // The destructor would end the archive too, but it could not report a failure.
    Status Close() {
        if (archive_write_close(a_.get()) != ARCHIVE_OK)
            return Fail(ArchiveError(a_.get(), "cannot finish the archive"));
        return {};
    }

private:
    // Starts a member. Tar puts the size ahead of the data, so it must be exact. The source file's
    // owner, mode and time are not carried over: the mode is 0600 and the time is now.
    Status Header(const std::string& name, std::int64_t size) {
        std::unique_ptr<archive_entry, EntryFree> e(archive_entry_new());
        archive_entry_set_pathname(e.get(), name.c_str());
        archive_entry_set_size(e.get(), size);
        archive_entry_set_filetype(e.get(), AE_IFREG);
        archive_entry_set_perm(e.get(), 0600);
        archive_entry_set_mtime(e.get(), std::time(nullptr), 0);
        if (archive_write_header(a_.get(), e.get()) != ARCHIVE_OK) return Fail(ArchiveError(a_.get(), "write " + name));
        return {};
    }
    ArchivePtr a_;
};

// A member name this system writes: the manifest, the dump, the configuration, or files/ and one
// stored file name.
// Anything else (paths, links, hidden names) is refused, so a restore never writes elsewhere.
bool IsMemberName(std::string_view name) {
    // files/a.jpg passes. files/.a.jpg and files/../x have a dot right after the prefix and
    // files/a/b.jpg has a second slash, so these three are refused.
    if (name == kManifestName || name == kDumpName || name == kConfigName) return true;
    if (!name.starts_with(kFilesPrefix)) return false;
    name.remove_prefix(kFilesPrefix.size());
    return !name.empty() && name[0] != '.' && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// What a pass over the archive does with each member's bytes, besides hashing them.
struct Sink {
    virtual ~Sink() = default;
    // For one member: Begin, then Data once per piece (not at all for an empty member), then End
    // with the hash of what was read. The manifest is not passed on. A failure from one of the
    // three stops the pass, so End may not follow a Begin.
    virtual Status Begin(const std::string& name) = 0;
    virtual Status Data(const char* p, std::size_t n) = 0;
    virtual Status End(const std::string& name, const std::string& sha256) = 0;
};

struct Seen {
    std::map<std::string, ManifestFile> members;  // every member but the manifest
    // Kept as text for Check to parse; unset when the archive has no manifest.json.
    std::optional<std::string> manifest;
};

// The reader stops at the archive's end-of-archive blocks; after them come only the zeros that
// pad the archive to whole records. Anything else was added to the file afterwards.
Status CheckNothingAfterEnd(const fs::path& path, std::int64_t end) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(SystemError("cannot read " + path.string(), errno));
    std::vector<char> buf(kChunk);
    // The offset at which the tar reader stopped. From here to the end of the file zeros pass, and
    // a single other byte fails.
    std::int64_t at = end;
    Status st;
    for (;;) {
        const ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            st = Fail(SystemError("read " + path.string(), errno));
            break;
        }
        if (n == 0) break;
        if (std::any_of(buf.begin(), buf.begin() + n, [](char c) { return c != 0; })) {
            st = Fail(Error::Plain("damaged archive: data after its end (at byte " + std::to_string(end) + ")"));
            break;
        }
        at += n;
    }
    ::close(fd);
    return st;
}

// One pass over the whole archive: every member checked for its name and type and hashed.
Result<Seen> ReadArchive(const fs::path& path, Sink* sink) {
    // Tar without compression is the one form enabled, as Writer makes it, so a compressed archive
    // is refused as damaged.
    ArchivePtr a(archive_read_new());
    archive_read_support_format_tar(a.get());
    archive_read_support_filter_none(a.get());
    // Asked first so that a missing or unreadable file gives the system's reason and is not called
    // damaged.
    if (::access(path.c_str(), R_OK) != 0) return Fail(SystemError("cannot read " + path.string(), errno));
    if (archive_read_open_filename(a.get(), path.c_str(), kChunk) != ARCHIVE_OK)
        return Fail(ArchiveError(a.get(), "damaged archive"));
    Seen seen;
    std::vector<char> buf(kChunk);
    for (;;) {
        archive_entry* e = nullptr;
        const int r = archive_read_next_header(a.get(), &e);
        if (r == ARCHIVE_EOF) break;
        // Even a mere warning of libarchive ends the pass.
        if (r != ARCHIVE_OK) return Fail(ArchiveError(a.get(), "damaged archive"));
        const char* raw = archive_entry_pathname(e);
        const std::string name = raw ? raw : "";
        // The name is judged before a sink hears of it, because RestoreSink builds paths from it.
        if (!IsMemberName(name) || archive_entry_filetype(e) != AE_IFREG)
            return Fail(Error::Plain("damaged archive: unexpected member \"" + name + "\""));
        // Two members of one name would leave open which of them the manifest means.
        if (seen.members.contains(name) || (name == kManifestName && seen.manifest))
            return Fail(Error::Plain("damaged archive: member " + name + " appears twice"));
        const bool isManifest = name == kManifestName;
        // The limit is tested on the announced size here and on the bytes read below, so the
        // memory used does not rest on the header's word.
        if (isManifest && archive_entry_size(e) > kManifestLimit)
            return Fail(Error::Plain("damaged archive: manifest.json is too large"));
        if (!isManifest && sink)
            if (auto st = sink->Begin(name); !st) return Fail(st.error());
        Sha256 sha;
        std::string manifest;
        std::int64_t size = 0;
        for (;;) {
            const la_ssize_t n = archive_read_data(a.get(), buf.data(), buf.size());
            if (n < 0) return Fail(ArchiveError(a.get(), "damaged archive: " + name));
            if (n == 0) break;
            size += n;
            if (isManifest) {
                if (size > kManifestLimit) return Fail(Error::Plain("damaged archive: manifest.json is too large"));
                manifest.append(buf.data(), static_cast<std::size_t>(n));
                continue;
            }
            sha.Add(buf.data(), static_cast<std::size_t>(n));
            if (sink)
                if (auto st = sink->Data(buf.data(), static_cast<std::size_t>(n)); !st) return Fail(st.error());
        }
        // The manifest stays out of members: it cannot hold its own hash, and Check wants whatever
        // is in members to be listed.
        if (isManifest) {
            seen.manifest = std::move(manifest);
            continue;
        }
        ManifestFile f{name, size, sha.Hex()};
        if (sink)
            if (auto st = sink->End(name, f.SHA256); !st) return Fail(st.error());
        seen.members.emplace(name, std::move(f));
    }
    // With no filter in between, the number of bytes that the tar reader has taken in is also its
    // offset in the file.
    if (auto st = CheckNothingAfterEnd(path, archive_filter_bytes(a.get(), 0)); !st) return Fail(st.error());
    return seen;
}

// The manifest of a pass, checked against every member that the pass saw.
Result<Manifest> Check(const Seen& seen) {
    // The comparison goes both ways. If files/b is listed but not in the archive, it is missing;
    // if it is in the archive but not listed, it is not in the manifest. Either one fails the
    // archive, as does a differing size or hash.
    if (!seen.manifest) return Fail(Error::Plain("damaged archive: it has no manifest.json (cut short?)"));
    auto m = ParseManifest(*seen.manifest);
    if (!m) return Fail(Error::Plain("damaged archive: " + m.error().message));
    // Pointers into m, which must not change while they are in use. The dump, the photos and the
    // configuration thus go through one loop of checks.
    std::vector<const ManifestFile*> listed{&m->Database};
    for (const auto& f : m->Files) listed.push_back(&f);
    if (m->Config) listed.push_back(&*m->Config);
    if (m->Database.Name != kDumpName)
        return Fail(Error::Plain("damaged archive: the manifest names no database dump"));
    if (m->Config && m->Config->Name != kConfigName)
        return Fail(Error::Plain("damaged archive: the manifest's configuration is not " + std::string(kConfigName)));
    for (const auto& f : m->Files)
        if (!f.Name.starts_with(kFilesPrefix))
            return Fail(Error::Plain("damaged archive: the manifest lists " + f.Name + " as a photo"));
    // Serves twice: a failed insert shows a name listed twice, and the full set answers the last
    // loop's question whether a member is listed.
    std::set<std::string> names;
    for (const auto* f : listed) {
        if (!names.insert(f->Name).second)
            return Fail(Error::Plain("damaged archive: the manifest lists " + f->Name + " twice"));
        auto it = seen.members.find(f->Name);
        if (it == seen.members.end()) return Fail(Error::Plain("damaged archive: " + f->Name + " is missing"));
        if (it->second.Size != f->Size || it->second.SHA256 != f->SHA256)
            return Fail(
                Error::Plain("damaged archive: " + f->Name + " does not match its size and SHA-256 in the manifest"));
    }
    for (const auto& [name, f] : seen.members)
        if (!names.contains(name)) return Fail(Error::Plain("damaged archive: " + name + " is not in the manifest"));
    return m;
}

// --- creating ---------------------------------------------------------------------------------

std::string NowUTC() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    // gmtime_r fills the local tm, not the shared one of gmtime. The 20 characters and their
    // terminator fit in buf.
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// The sqlstate is not passed on, so SnapshotWithPhotos tests it before it calls this.
Error Sql(const Error& e, const std::string& what) { return Error::Plain(what + ": " + e.message); }

// The tables of the database's schema, for the row counts.
Result<std::vector<std::string>> Tables(pgconn::Conn& conn) {
    // r and p are ordinary and partitioned tables; views and sequences stay out. The sort gives
    // the manifest a fixed order, and Restore takes an empty list to mean an empty database.
    auto rows = conn.Exec(
        "SELECT c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
        "WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p') ORDER BY 1");
    if (!rows) return Fail(Sql(rows.error(), "list the tables"));
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(rows->Size()));
    for (int i = 0; i < rows->Size(); ++i) out.emplace_back(rows->Text(i, 0));
    return out;
}

// Runs in whatever transaction the connection has open. Create calls it after the snapshot is
// taken, so the counts are those of the dumped rows even while the server goes on writing.
Result<std::vector<ManifestTable>> RowCounts(pgconn::Conn& conn) {
    auto tables = Tables(conn);
    if (!tables) return Fail(tables.error());
    std::vector<ManifestTable> out;
    for (const auto& t : *tables) {
        auto rows = conn.Exec("SELECT count(*) FROM " + conn.QuoteIdent(t));
        if (!rows) return Fail(Sql(rows.error(), "count the rows of " + t));
        auto n = rows->GetInt(0, 0);
        if (!n) return Fail(n.error());
        out.push_back({t, *n});
    }
    return out;
}

// FOR KEY SHARE keeps other transactions from deleting these rows or changing their keys until
// this one ends, but lets them read the rows and update other columns. The photos thus stay named
// while their files are copied.
constexpr std::string_view kLockImages[] = {
    "SELECT image FROM place_image FOR KEY SHARE",
    "SELECT image FROM thing_image FOR KEY SHARE",
};

// Opens the snapshot and locks its photo rows. A row deleted between the two is a serialization
// failure: then again, with a new snapshot.
Result<std::pair<std::string, std::set<std::string>>> SnapshotWithPhotos(pgconn::Conn& conn) {
    // At most 21 tries. The pause grows by 50 ms at a time, from 50 ms after the first failure to
    // 1000 ms after the twentieth, 10.5 seconds in all.
    for (int attempt = 0;; ++attempt) {
        if (auto r = conn.Exec("BEGIN ISOLATION LEVEL REPEATABLE READ"); !r) return Fail(Sql(r.error(), "begin"));
        // Another connection can take up the exported snapshot only while this transaction is
        // open, so on success it is left open for the caller to end.
        auto snap = conn.Exec("SELECT pg_export_snapshot()");
        if (!snap) return Fail(Sql(snap.error(), "export the snapshot"));
        std::set<std::string> named;
        std::optional<Error> failed;
        for (auto sql : kLockImages) {
            auto rows = conn.Exec(sql);
            if (!rows) {
                failed = rows.error();
                break;
            }
            for (int i = 0; i < rows->Size(); ++i) named.emplace(rows->Text(i, 0));
        }
        if (!failed) return std::pair{std::string(snap->Text(0, 0)), std::move(named)};
        (void)conn.Exec("ROLLBACK");
        // 40001 is PostgreSQL's code for a serialization failure. A new snapshot would not cure
        // another error, which is therefore returned at once.
        if (failed->sqlstate != "40001" || attempt >= 20) return Fail(Sql(*failed, "lock the photo rows"));
        std::this_thread::sleep_for(std::chrono::milliseconds(50 * (attempt + 1)));
    }
}

// The stored names of the photo directory's files, sorted; hidden entries are not the server's.
Result<std::vector<std::string>> ListFiles(const fs::path& dir) {
    // Visible entries of any type are listed: Create later passes over what is not a regular file,
    // and Restore accepts not even a subdirectory.
    std::error_code ec;
    std::vector<std::string> out;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        out.push_back(name);
    }
    // A failed increment ends the loop just as the last entry does. Without this test a partial
    // list would pass for the whole one.
    if (ec) return Fail(Error::Plain("cannot list " + dir.string() + ": " + ec.message()));
    std::sort(out.begin(), out.end());
    return out;
}

// A small file whole (the configuration).
Result<std::string> ReadWhole(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(SystemError("cannot read " + path.string(), errno));
    std::string out;
    std::vector<char> buf(kChunk);
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, because close() may change errno.
            const int err = errno;
            ::close(fd);
            return Fail(SystemError("read " + path.string(), err));
        }
        if (n == 0) break;
        out.append(buf.data(), static_cast<std::size_t>(n));
        // Measured while reading, so a path that yields bytes without end stops soon after 64 MiB.
        if (out.size() > static_cast<std::size_t>(kManifestLimit)) {
            ::close(fd);
            return Fail(Error::Plain(path.string() + " is too large for a configuration file"));
        }
    }
    ::close(fd);
    return out;
}

// An archive with the configuration on standard output: a file there that others may read is
// made readable by its owner only, as `create FILE` makes its archive. A pipe or terminal passes
// the secrets on, which the caller's warning says.
void TightenStdout(int fd, const Options& o) {
    struct stat sb {};
    if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || (sb.st_mode & 0077) == 0) return;
    // The mask keeps the owner's read and write bits and drops the rest: 0644 becomes 0600, 0440
    // becomes 0400. A failure is a warning and no error, so the backup goes on.
    if (::fchmod(fd, sb.st_mode & 0600) != 0)
        o.warn("WARNING: the file on standard output is readable by others (mode " +
               std::to_string((sb.st_mode >> 6) & 7) + std::to_string((sb.st_mode >> 3) & 7) +
               std::to_string(sb.st_mode & 7) + ") and could not be made 0600 (" + std::strerror(errno) +
               "): chmod 600 it");
}

}  // namespace

// The order matters: the snapshot and its locks, the version and the row counts in that same
// transaction, the dump, the photos, COMMIT, and the manifest. An archive written to a file gets
// its final name after all that, so a failure on the way leaves nothing under path.
Status Create(const Options& o, const fs::path& path) {
    const fs::path filesDir = o.publicDir / "files";
    // "-": the archive goes to standard output (for a copy elsewhere); the dump waits in TMPDIR.
    const bool toStdout = path == "-";
    const char* tmpdir = std::getenv("TMPDIR");
    // The dump's temporary file is named after this path. An empty TMPDIR counts as unset.
    const fs::path near = toStdout ? fs::path(tmpdir && *tmpdir ? tmpdir : "/tmp") / "quorvalent-backup" : path;
    // Refuses before the long work begins. is_symlink catches a link whose target is missing, for
    // which exists() is false.
    if (std::error_code ec; !toStdout && (fs::exists(path, ec) || fs::is_symlink(path, ec)))
        return Fail(Error::Plain(path.string() + " exists already: give a new file name"));
    if (!fs::is_directory(filesDir)) return Fail(Error::Plain("no photo directory " + filesDir.string()));
    // The configuration as it is now, read first: a file that cannot be read stops the backup early.
    std::optional<std::string> config;
    if (!o.withConfig.empty()) {
        auto text = ReadWhole(o.withConfig);
        if (!text) return Fail(text.error());
        config = std::move(*text);
    }
    // Must stay open through the dump and the copying of the photos: closing it would end the
    // transaction, and with it the snapshot and the row locks.
    auto conn = pgconn::Conn::Open(o.database);
    if (!conn) return Fail(conn.error());

    auto snap = SnapshotWithPhotos(*conn);
    if (!snap) return Fail(snap.error());
    const auto& [snapshot, named] = *snap;
    Manifest m;
    m.CreatedAt = NowUTC();
    auto version = migrate::CurrentVersion(*conn);
    if (!version) return Fail(version.error());
    m.SchemaVersion = *version;
    auto counts = RowCounts(*conn);
    if (!counts) return Fail(counts.error());
    m.Tables = std::move(*counts);

    std::optional<std::pair<int, std::unique_ptr<TempPath>>> out;
    int fd = -1;
    if (toStdout) {
        // A duplicate, so that the close(fd) shared by both ways does not close standard output
        // itself.
        fd = ::dup(STDOUT_FILENO);
        if (fd < 0) return Fail(SystemError("standard output", errno));
        if (config) TightenStdout(fd, o);
    } else {
        auto made = NewTempFile(path, "partial");
        if (!made) return Fail(made.error());
        out = std::move(*made);
        fd = out->first;
        ::fchmod(fd, 0600);
    }
    // Made only to reserve the name: pg_dump opens the file by its path, so the descriptor is
    // closed right away.
    auto dumpFile = NewTempFile(near, "dump");
    if (!dumpFile) {
        ::close(fd);
        return Fail(dumpFile.error());
    }
    ::close(dumpFile->first);
    const auto& dumpPath = dumpFile->second->Path();

    Writer w;
    // Called on the spot, so that a return from any step inside leads to the one close(fd) below.
    auto done = [&]() -> Status {
        // pg_dump has a connection of its own; the snapshot makes it see the same rows as the
        // counts above.
        if (auto st = RunPgTool({"pg_dump", "--format=custom", "--no-password", "--snapshot=" + snapshot,
                                 "--file=" + dumpPath.string()},
                                o.database);
            !st)
            return st;
        if (auto st = w.Open(fd); !st) return st;
        {
            const int dfd = ::open(dumpPath.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat sb {};
            if (dfd < 0 || ::fstat(dfd, &sb) != 0) return Fail(SystemError("read the dump", errno));
            auto added = w.AddFile(std::string(kDumpName), dfd, sb.st_size);
            ::close(dfd);
            if (!added) return Fail(added.error());
            m.Database = std::move(*added);
        }
        // The directory has no snapshot: a photo stored since the database's one may be listed
        // too, and the archive then holds a file that no dumped row names.
        auto names = ListFiles(filesDir);
        if (!names) return Fail(names.error());
        std::set<std::string> present;
        for (const auto& name : *names) {
            const auto p = filesDir / name;
            // Whole files only: a file being written by an upload right now is read as it stands.
            const int ffd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (ffd < 0) continue;  // gone meanwhile (an upload that failed), or a link
            struct stat sb {};
            std::string bytes;
            if (::fstat(ffd, &sb) == 0 && S_ISREG(sb.st_mode)) {
                // The header needs the exact size, so the file is read into memory first and the
                // size taken from what came in: a file of 900 bytes by fstat that ends after 700
                // is stored with 700.
                bytes.resize(static_cast<std::size_t>(sb.st_size));
                std::size_t got = 0;
                while (got < bytes.size()) {
                    const ssize_t n = ::read(ffd, bytes.data() + got, bytes.size() - got);
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) break;
                    got += static_cast<std::size_t>(n);
                }
                bytes.resize(got);
                ::close(ffd);
            } else {
                ::close(ffd);
                continue;
            }
            auto added = w.Add(std::string(kFilesPrefix) + name, bytes);
            if (!added) return Fail(added.error());
            m.Files.push_back(std::move(*added));
            // In the form that the photo rows use, for the comparison with named below.
            present.insert("/files/" + name);
        }
        // The files are in: deletions of photo rows may go on.
        if (auto r = conn->Exec("COMMIT"); !r) return Fail(Sql(r.error(), "end the snapshot"));
        // The text read at the start, so a change of the file during the dump has no effect.
        if (config) {
            auto added = w.Add(std::string(kConfigName), *config);
            if (!added) return Fail(added.error());
            m.Config = std::move(*added);
        }
        // A photo that a row names but the archive lacks is noted and does not stop the backup:
        // with rows for a.jpg and b.jpg and a.jpg alone on disk, Missing holds /files/b.jpg.
        for (const auto& n : named)
            if (!present.contains(n)) m.Missing.push_back(n);
        // The manifest holds the hashes of the other members and so has to come last. An archive
        // that was cut short lacks it, which Check reports.
        if (auto added = w.Add(std::string(kManifestName), ToJSON(m)); !added) return Fail(added.error());
        if (auto st = w.Close(); !st) return st;
        // The content goes to disk before the file gets its final name, so that a crash does not
        // leave a complete-looking name on incomplete bytes.
        if (!toStdout && ::fsync(fd) != 0) return Fail(SystemError("fsync " + path.string(), errno));
        return {};
    }();
    ::close(fd);
    // On this way out the TempPath objects remove the partial archive and the dump.
    if (!done) return done;
    const auto secrets = [&](const std::string& where) {
        if (config)
            o.warn("WARNING: " + where + " holds the configuration file " + o.withConfig.string() +
                   ", with the database password and the token secret: keep it as secret as that file");
    };
    if (toStdout) {
        o.say("wrote the archive to standard output: " + std::to_string(m.Files.size()) + " files" +
              (config ? " and the configuration" : ""));
        secrets("the archive on standard output");
        return {};
    }
    // link() refuses an existing target: a file made there meanwhile is not overwritten.
    if (::link(out->second->Path().c_str(), path.c_str()) != 0)
        return Fail(SystemError("create " + path.string(), errno));
    // Syncing the directory makes the new name itself last through a crash. A path without a
    // directory part has an empty parent, which means the current directory. The partial name is a
    // second link to the same file and goes with out.
    if (const int dfd = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
        dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }

    for (const auto& n : m.Missing)
        o.warn("warning: a photo row names " + n + ", which was not in " + filesDir.string() + " (listed as missing)");
    std::int64_t rows = 0, bytes = 0;
    for (const auto& t : m.Tables) rows += t.Rows;
    // The photos alone; the dump and the configuration are not in this total.
    for (const auto& f : m.Files) bytes += f.Size;
    o.say("wrote " + path.string() + ": schema version " + std::to_string(m.SchemaVersion) + ", " +
          std::to_string(rows) + " rows in " + std::to_string(m.Tables.size()) + " tables, " +
          std::to_string(m.Files.size()) + " files (" + std::to_string(bytes) + " bytes)" +
          (config ? " and the configuration" : ""));
    secrets(path.string() + " (mode 0600)");
    return {};
}

// One pass without a sink, so nothing is written: the hashes come from the archive's bytes and are
// then held against its manifest.
Result<Manifest> Verify(const fs::path& path) {
    auto seen = ReadArchive(path, nullptr);
    if (!seen) return Fail(seen.error());
    return Check(*seen);
}

namespace {

// Writes each photo under a hidden name and gives it its own name once its bytes match the
// manifest; the dump goes to a file of its own; the configuration likewise to `configTo`, or
// nowhere when that is empty.
class RestoreSink final : public Sink {
public:
    RestoreSink(const Manifest& m, fs::path filesDir, fs::path dumpPath, fs::path configTo)
        : filesDir_(std::move(filesDir)),
          dumpPath_(std::move(dumpPath)),
          configTo_(std::move(configTo)) {
        expected_[m.Database.Name] = m.Database.SHA256;
        for (const auto& f : m.Files) expected_[f.Name] = f.SHA256;
        if (m.Config) expected_[m.Config->Name] = m.Config->SHA256;
    }
    // Clears up after a pass that stopped inside a member: the open descriptor and the hidden
    // file. Files that already have their final names are left to Undo.
    ~RestoreSink() override {
        if (fd_ >= 0) ::close(fd_);
        if (!tmp_.empty()) ::unlink(tmp_.c_str());
    }
    // fd_ tells Data and End whether there is anything to do: a configuration that was not asked
    // for leaves it at -1, and both then return success at once. tmp_ names the file to remove if
    // the member is not finished.
    Status Begin(const std::string& name) override {
        if (name == kConfigName) {
            tmp_.clear();
            if (configTo_.empty()) return {};  // not asked for: read past
            // Beside its place, readable by its owner only (mkostemp's 0600) from the start.
            std::string tmpl = configTo_.string() + ".restore-XXXXXX";
            fd_ = ::mkostemp(tmpl.data(), O_CLOEXEC);
            if (fd_ < 0) return Fail(SystemError("cannot create a file beside " + configTo_.string(), errno));
            tmp_ = tmpl;
            return {};
        }
        if (name == kDumpName) {
            // The dump's path belongs to a TempPath in Restore, so tmp_ stays empty and this class
            // does not remove the file.
            tmp_.clear();
            fd_ = ::open(dumpPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd_ < 0) return Fail(SystemError("create " + dumpPath_.string(), errno));
            return {};
        }
        // files/a.jpg is first written as .restore-a.jpg in the photo directory itself, so that
        // link() finds both names on one file system.
        tmp_ = filesDir_ / (".restore-" + name.substr(kFilesPrefix.size()));
        // As an upload makes it: the umask decides (the unit's and the package's tools' is 027).
        fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0) return Fail(SystemError("create " + tmp_.string(), errno));
        return {};
    }
    Status Data(const char* p, std::size_t n) override {
        return fd_ < 0 ? Status{} : WriteAll(fd_, p, n, "the restored file");
    }
    Status End(const std::string& name, const std::string& sha256) override {
        if (fd_ < 0) return {};
        // Synced before the link below, so that a photo's own name does not stand for incomplete
        // bytes after a crash.
        const bool ok = ::fsync(fd_) == 0;
        ::close(fd_);
        fd_ = -1;
        if (!ok) return Fail(SystemError("fsync " + name, errno));
        // The archive changed since it was checked: nothing of this pass may stay.
        if (expected_[name] != sha256)
            return Fail(Error::Plain("damaged archive: " + name + " changed while restoring"));
        // The dump gets no other name: pg_restore reads it where it is.
        if (name == kDumpName) return {};
        // link() refuses an existing target: a configuration made there meanwhile stays.
        const fs::path final = name == kConfigName ? configTo_ : filesDir_ / name.substr(kFilesPrefix.size());
        if (::link(tmp_.c_str(), final.c_str()) != 0) return Fail(SystemError("create " + final.string(), errno));
        ::unlink(tmp_.c_str());
        tmp_.clear();
        // Noted after the link has succeeded, so Undo removes no file that was there before this
        // pass.
        if (name == kConfigName) config_ = final;
        else written_.push_back(final);
        return {};
    }
    // Takes back every photo (and the configuration) written, after a later step failed.
    void Undo() {
        // The names are forgotten along with the files, so a second call does nothing and
        // Written() returns 0.
        for (const auto& p : written_) ::unlink(p.c_str());
        written_.clear();
        if (!config_.empty()) ::unlink(config_.c_str());
        config_.clear();
    }
    std::size_t Written() const { return written_.size(); }  // photos
    bool WroteConfig() const { return !config_.empty(); }

private:
    fs::path filesDir_, dumpPath_, configTo_, tmp_, config_;
    int fd_ = -1;
    // Member name to the hash that End must find. A name without an entry matches no hash, so a
    // member added since the check fails there.
    std::map<std::string, std::string> expected_;
    std::vector<fs::path> written_;
};

}  // namespace

namespace {

// Appends to the restore script the check of every table's row count against the manifest; a
// table that holds another number of rows (or is missing) fails the script's transaction with
// "restored table NAME holds N rows, the archive says M".
Status AppendRowCountCheck(const fs::path& script, const Manifest& m, pgconn::Conn& conn) {
    // The scripts of pg_dump empty search_path; the reset lets the unqualified table names below
    // be found again. A function in pg_temp vanishes with the session, so none stays in the
    // restored database.
    std::string sql =
        "\n-- the row counts of the manifest\n"
        "RESET search_path;\n"
        "CREATE FUNCTION pg_temp.qv_check_rows(tab text, restored bigint, listed bigint) RETURNS void "
        "LANGUAGE plpgsql AS $qv$BEGIN IF restored <> listed THEN RAISE EXCEPTION "
        "'restored table % holds % rows, the archive says %', tab, restored, listed; END IF; END$qv$;\n";
    for (const auto& t : m.Tables) {
        std::string literal = "'";
        // A quote is doubled for the SQL literal: o'x becomes 'o''x'.
        for (char c : t.Name) literal += c == '\'' ? std::string("''") : std::string(1, c);
        literal += "'";
        // For a table tag listed with 12 rows the call gets 'tag', the count of the restored table
        // and 12; a count of 11 raises the exception.
        sql += "SELECT pg_temp.qv_check_rows(" + literal + ", (SELECT count(*) FROM " + conn.QuoteIdent(t.Name) +
               "), " + std::to_string(t.Rows) + ");\n";
    }
    // Appended, so the counts are taken after the script has loaded its rows.
    const int fd = ::open(script.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return Fail(SystemError("open the restore script", errno));
    auto st = WriteAll(fd, sql.data(), sql.size(), "the restore script");
    ::close(fd);
    return st;
}

}  // namespace

// The checks of archive, schema version, configuration target, photo directory and database come
// before the first write there. Photos and configuration are then put in place, and the database
// comes last: its transaction rolls itself back, while the files need sink.Undo().
Status Restore(const Options& o, const fs::path& path) {
    auto manifest = Verify(path);
    if (!manifest) return Fail(manifest.error());
    const auto& m = *manifest;
    // An equal or older version passes; for an older one the closing message asks for migrate.
    if (m.SchemaVersion > schema::LatestVersion())
        return Fail(Error::Plain("the archive holds schema version " + std::to_string(m.SchemaVersion) +
                                 ", newer than version " + std::to_string(schema::LatestVersion()) +
                                 " of this release: restore it with a release that knows it"));
    if (!o.configTo.empty()) {
        if (!m.Config)
            return Fail(Error::Plain("the archive holds no configuration file (it was made without -with-config)"));
        // Asked before anything is written, and for a dangling link too. End's link() still
        // refuses a file that appears later.
        if (std::error_code ec; fs::exists(o.configTo, ec) || fs::is_symlink(o.configTo, ec))
            return Fail(Error::Plain(o.configTo.string() +
                                     " exists already: a configuration is never overwritten; name a new file, or "
                                     "move that one aside first"));
    }

    const fs::path filesDir = o.publicDir / "files";
    if (!fs::is_directory(filesDir)) return Fail(Error::Plain("no photo directory " + filesDir.string()));
    // ListFiles leaves hidden names out, so a directory that holds nothing else counts as empty.
    auto present = ListFiles(filesDir);
    if (!present) return Fail(present.error());
    if (!present->empty()) {
        // The directory as it is on disk (the package links PUBLIC_DIR/files elsewhere).
        std::error_code cec;
        const auto real = fs::canonical(filesDir, cec);
        const std::string where = cec ? filesDir.string() : real.string();
        return Fail(Error::Plain(where + " is not empty (" + std::to_string(present->size()) +
                                 " files): restore needs an empty installation; move the photos aside first (mv " +
                                 where + " " + where + ".before-restore, then make " + where +
                                 " again, empty and owned as before)"));
    }
    auto conn = pgconn::Conn::Open(o.database);
    if (!conn) return Fail(conn.error());
    auto tables = Tables(*conn);
    if (!tables) return Fail(tables.error());
    if (!tables->empty())
        return Fail(Error::Plain("the database " + o.database.dbname + " is not empty (" +
                                 std::to_string(tables->size()) + " tables): restore needs an empty installation"));

    // The dump goes to a private directory of its own until pg_restore has read it.
    const char* tmpdir = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/qv-restore-XXXXXX";
    // mkdtemp fills in the six X and makes the directory with mode 0700, so other users cannot
    // reach the dump or the script in it.
    if (!::mkdtemp(tmpl.data())) return Fail(SystemError("mkdtemp", errno));
    // Locals are destroyed in reverse order: scriptGuard and dumpGuard remove their files first,
    // and rmdir then finds the directory empty. Declared after them, it would run too early, fail
    // and leave the directory behind.
    struct RemoveDir {
        fs::path p;
        ~RemoveDir() { ::rmdir(p.c_str()); }
    } work{tmpl};
    // Registered before the file exists, so a signal during the pass removes it too; unlinking a
    // path that is not there changes nothing.
    TempPath dumpGuard(work.p / std::string(kDumpName));

    RestoreSink sink(m, filesDir, dumpGuard.Path(), o.configTo);
    // The second pass. The bytes are hashed anew as they are written, and End compares the result
    // with the manifest checked above.
    auto seen = ReadArchive(path, &sink);
    if (!seen) {
        sink.Undo();
        return Fail(seen.error());
    }
    // The dump as a script, with the check of every table's row count appended, all run in one
    // transaction: rows that do not match the manifest roll the whole restore back.
    TempPath scriptGuard(work.p / "restore.sql");
    // Without a database, pg_restore turns the dump into SQL text; connect is false for that
    // reason. The database is still untouched after this step.
    auto restored = RunPgTool({"pg_restore", "--exit-on-error", "--no-owner", "--no-privileges",
                               "--file=" + scriptGuard.Path().string(), dumpGuard.Path().string()},
                              o.database, false);
    // A step runs only if the one before it succeeded, and restored carries the first failure to
    // the test below.
    if (restored) restored = AppendRowCountCheck(scriptGuard.Path(), m, *conn);
    // By default psql goes on after an error. ON_ERROR_STOP ends it at the first one with a
    // nonzero status, and --single-transaction keeps the statements before it from taking effect.
    if (restored)
        // The script's own results (setval, the row checks) are no news for the operator; errors
        // still go to standard error.
        restored = RunPgTool({"psql", "--no-psqlrc", "--quiet", "--no-password", "--single-transaction",
                              "--set=ON_ERROR_STOP=1", "--output=/dev/null", "--file=" + scriptGuard.Path().string()},
                             o.database);
    // The photos have to go as well, or the next attempt would find their directory not empty.
    if (!restored) {
        sink.Undo();
        return restored;
    }
    std::int64_t rows = 0;
    // Taken from the manifest; the checks in the script have confirmed these counts.
    for (const auto& t : m.Tables) rows += t.Rows;
    o.say("restored " + std::to_string(rows) + " rows in " + std::to_string(m.Tables.size()) + " tables and " +
          std::to_string(sink.Written()) + " files (schema version " + std::to_string(m.SchemaVersion) + ")");
    if (sink.WroteConfig())
        o.warn("WARNING: wrote the archive's configuration file to " + o.configTo.string() +
               " (mode 0600), with the database password and the token secret of the installation it came "
               "from; the configuration in use is unchanged until you put this one in its place");
    else if (m.Config)
        o.say("the archive holds a configuration file too, which was not restored (restore -config-to PATH writes it)");
    if (m.SchemaVersion < schema::LatestVersion())
        o.say("run migrate to bring the schema to version " + std::to_string(schema::LatestVersion()));
    return {};
}

// Removes a regular file that is old enough, not named by a photo row and not a copy of a named
// photo. An old leftover such as .restore-a.jpg meets this and goes, and so do the copies of a
// photo whose row is gone.
Result<std::size_t> Sweep(const Options& o, std::chrono::seconds minAge) {
    const fs::path filesDir = o.publicDir / "files";
    if (!fs::is_directory(filesDir)) return Fail(Error::Plain("no photo directory " + filesDir.string()));
    auto conn = pgconn::Conn::Open(o.database);
    if (!conn) return Fail(conn.error());
    // Read after the files' ages are known to be old enough, so that no row of an upload that
    // began before the listing can be missed.
    auto rows = conn->Exec("SELECT image FROM place_image UNION SELECT image FROM thing_image");
    if (!rows) return Fail(Sql(rows.error(), "read the photo rows"));
    std::set<std::string> named;  // file names below files/
    for (int i = 0; i < rows->Size(); ++i) {
        std::string n(rows->Text(i, 0));
        // Seven is the length of /files/: /files/a.jpg becomes a.jpg, the form that the
        // directory's names have. A value without the prefix is kept as it is.
        if (n.starts_with("/files/")) n.erase(0, 7);
        named.insert(std::move(n));
    }
    // A photo's smaller copies are ".NAME.SIZE.webp" beside NAME (thumbs::CopyFileName).
    const auto copyOfNamed = [&](const std::string& file) {
        // In .a.jpg.400.webp the last dot is at 10 and the one before it at 6, so characters 1 to
        // 5, a.jpg, are looked up. In .restore-a.jpg the dot before the last is the one at 0, so
        // it is no copy.
        if (file.size() < 2 || file[0] != '.') return false;
        const auto last = file.rfind('.');
        const auto size = last == std::string::npos || last == 0 ? std::string::npos : file.rfind('.', last - 1);
        return size != std::string::npos && size > 1 && named.contains(file.substr(1, size - 1));
    };
    // With a minAge of 3600 seconds, a file written ten minutes ago is later than the cutoff and
    // stays, since its row may not be stored yet.
    const auto cutoff = fs::file_time_type::clock::now() - minAge;
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(filesDir, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        std::error_code sec;
        // symlink_status does not follow links, so a link is passed over like a directory,
        // whatever it leads to.
        if (!fs::is_regular_file(it->symlink_status(sec)) || sec) continue;
        const auto written = fs::last_write_time(it->path(), sec);
        if (sec || written > cutoff || named.contains(name) || copyOfNamed(name)) continue;
        // A file that cannot be removed is not counted and does not stop the sweep.
        if (::unlink(it->path().c_str()) != 0) {
            o.warn("cannot remove " + it->path().string() + ": " + std::strerror(errno));
            continue;
        }
        o.say("removed " + it->path().string() + " (no photo row names it)");
        ++removed;
    }
    // What was removed before the listing failed stays removed, though the caller gets no count.
    if (ec) return Fail(Error::Plain("cannot list " + filesDir.string() + ": " + ec.message()));
    return removed;
}

}  // namespace quorvalent::tools::backup
