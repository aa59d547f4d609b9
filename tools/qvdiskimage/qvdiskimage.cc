// qvdiskimage: the updater's disk-image tool. "qvdiskimage attach <image>"
// reads the image as a POSIX ustar archive and unpacks it into a fresh
// private folder, $XDG_RUNTIME_DIR/quorvel/volumes/<n>/ (the user's private
// temporary folder when the variable is unset; n the first free number),
// then prints "/dev/qvimg<n>\tApple_HFS\t<folder>" and exits 0. It refuses
// absolute names, "..", links, devices, FIFOs, sizes past the end of the
// image and totals above 4 GiB: it then removes what it wrote and exits 1.
// Files keep their owner's mode bits only; folders are 0700.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Headers are one block long and file data is padded up to a multiple of it, so offset in Unpack
// stands on a multiple of 512 at the top of each round.
constexpr std::size_t kBlock = 512;
constexpr std::uint64_t kMaxTotal = 4ULL << 30;
constexpr int kMaxVolumes = 10000;

// Thrown by the parsing and unpacking helpers with the reason as text; Attach turns it into the
// message on stderr, the removal of the volume folder and exit status 1. It doesn't derive from
// std::exception, so it has to be caught by its own type.
class Refusal {
public:
    explicit Refusal(std::string why) : why(std::move(why)) {}
    std::string why;
};

// A field of octal digits, blanks and NULs around them.
std::uint64_t Octal(const unsigned char* field, std::size_t size)
{
    // Blanks, then digits, then blanks or NULs: "0000644" and a NUL gives 6, 52, 420. "12 3" is
    // refused, since a digit may not follow the closing blank, and so is a byte with its high bit
    // set.
    std::uint64_t value = 0;
    std::size_t at = 0;
    while (at < size && field[at] == ' ')
        ++at;
    bool digits = false;
    for (; at < size && field[at] >= '0' && field[at] <= '7'; ++at) {
        // Checked before the multiplication, which would otherwise wrap. The widest field read
        // here has 12 digits, or 36 bits, so this matters only if a longer field is ever passed.
        if (value > (UINT64_MAX >> 3))
            throw Refusal("a number field is out of range");
        value = value * 8 + static_cast<std::uint64_t>(field[at] - '0');
        digits = true;
    }
    for (; at < size; ++at) {
        if (field[at] != ' ' && field[at] != '\0')
            throw Refusal("a number field holds something else");
    }
    if (!digits)
        throw Refusal("a number field is empty");
    return value;
}

std::string Field(const unsigned char* field, std::size_t size)
{
    // A name that fills its field has no closing NUL, so the length is bounded by size as well.
    std::size_t length = 0;
    while (length < size && field[length] != '\0')
        ++length;
    return std::string(reinterpret_cast<const char*>(field), length);
}

bool AllZero(const unsigned char* block)
{
    for (std::size_t i = 0; i < kBlock; ++i) {
        if (block[i] != 0)
            return false;
    }
    return true;
}

void CheckSum(const unsigned char* header)
{
    // The sum takes the header's bytes as unsigned and counts the checksum's own eight bytes, 148
    // to 155, as blanks, because the stored value can't include itself.
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < kBlock; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : header[i];
    if (Octal(header + 148, 8) != sum)
        throw Refusal("a header's checksum does not match");
}

// The entry's path split into its components; refuses what could leave
// the folder.
std::vector<std::string> Components(const std::string& name)
{
    if (name.empty() || name.front() == '/')
        throw Refusal("an absolute or empty name: " + name);
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The bound includes name.size() so that the last part is taken too; end + 1 then passes the
    // size and stops the loop. "./a//b/" gives "a" and "b", while "./" leaves no parts and is
    // refused below.
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        const std::string part = name.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
            throw Refusal("a name with \"..\": " + name);
        parts.push_back(part);
    }
    if (parts.empty())
        throw Refusal("an empty name");
    return parts;
}

// Owns one descriptor and closes it on each way out, exceptions included. A negative fd means
// nothing is held, so callers test fd after construction. Copying is deleted because two owners
// would close the same number twice.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd(fd) {}
    ~Descriptor()
    {
        if (fd >= 0)
            close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};

// Opens (making it when asked) each folder of parts below root without
// following links; the descriptor of the last.
int OpenFolder(int root, const std::vector<std::string>& parts, std::size_t count, bool make)
{
    // Works on a duplicate, so the loop can close each folder it leaves while root stays open for
    // the caller. With count 0 the duplicate itself is returned. The caller owns the result, which
    // is -1 on failure.
    int current = dup(root);
    for (std::size_t i = 0; i < count && current >= 0; ++i) {
        // A folder that exists already is fine, as entries share parents. EEXIST also comes back
        // for a file or a link of that name; the openat below then fails on it through O_DIRECTORY
        // and O_NOFOLLOW.
        if (make && mkdirat(current, parts[i].c_str(), 0700) != 0 && errno != EEXIST) {
            close(current);
            return -1;
        }
        const int next = openat(current, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(current);
        current = next;
    }
    return current;
}

void ReadExactly(int image, unsigned char* buffer, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = read(image, buffer + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means end of file before size bytes came, which can happen if the image shrinks
        // after Attach took its size.
        if (got <= 0)
            throw Refusal("the image ends early");
        done += static_cast<std::size_t>(got);
    }
}

void WriteAll(int fd, const unsigned char* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = write(fd, data + done, size - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            throw Refusal(std::string("cannot write: ") + std::strerror(errno));
        done += static_cast<std::size_t>(put);
    }
}

// Reads the image front to back without seeking, so offset must grow with each read to match the
// file position. It never passes imageSize, which keeps the imageSize - offset subtractions from
// wrapping. Any refusal leaves partial output behind for Attach to remove.
void Unpack(int image, std::uint64_t imageSize, int root)
{
    unsigned char header[kBlock];
    std::vector<unsigned char> buffer(1 << 20);
    std::uint64_t offset = 0;
    std::uint64_t total = 0;
    while (offset + kBlock <= imageSize) {
        ReadExactly(image, header, kBlock);
        offset += kBlock;
        // One zero block ends the archive; whatever follows it is not read.
        if (AllZero(header))
            return;
        CheckSum(header);
        if (std::memcmp(header + 257, "ustar", 5) != 0)
            throw Refusal("not a ustar archive");
        std::string name = Field(header, 100);
        const std::string prefix = Field(header + 345, 155);
        if (!prefix.empty())
            name = prefix + "/" + name;
        const std::uint64_t size = Octal(header + 124, 12);
        const std::uint64_t mode = Octal(header + 100, 8);
        const char type = static_cast<char>(header[156]);
        const std::vector<std::string> parts = Components(name);
        if (type == '5') {
            Descriptor folder(OpenFolder(root, parts, parts.size(), true));
            if (folder.fd < 0)
                throw Refusal("cannot make the folder " + name);
            continue;
        }
        // '0' and NUL both mark a regular file. Everything else stops the whole unpacking,
        // extension headers included, rather than being skipped.
        if (type != '0' && type != '\0')
            throw Refusal("an entry that is no file or folder: " + name);
        if (size > imageSize - offset)
            throw Refusal("a size past the end of the image: " + name);
        total += size;
        if (total > kMaxTotal)
            throw Refusal("more than 4 GiB of files");
        Descriptor folder(OpenFolder(root, parts, parts.size() - 1, true));
        if (folder.fd < 0)
            throw Refusal("cannot make the folder of " + name);
        // O_EXCL makes a second entry with the same path a refusal instead of an overwrite. The
        // mask keeps the owner's bits: 0644 becomes 0600, and set-user-ID is dropped.
        Descriptor file(openat(folder.fd, parts.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                               static_cast<mode_t>(mode & 0700)));
        if (file.fd < 0)
            throw Refusal("cannot make the file " + name + ": " + std::strerror(errno));
        std::uint64_t left = size;
        while (left > 0) {
            const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
            ReadExactly(image, buffer.data(), piece);
            WriteAll(file.fd, buffer.data(), piece);
            left -= piece;
        }
        // The umask may have cleared owner bits when the file was created; fchmod isn't subject to
        // it. A mode without write permission doesn't hinder the writes above, since the
        // descriptor was already open for writing.
        static_cast<void>(fchmod(file.fd, static_cast<mode_t>(mode & 0700)));
        offset += size;
        // The outer remainder turns a full block into none: size 1000 gives 512 - 488 = 24, size
        // 1024 gives 512 % 512 = 0.
        const std::uint64_t padding = (kBlock - size % kBlock) % kBlock;
        if (padding > 0) {
            if (padding > imageSize - offset)
                throw Refusal("the image ends early");
            // The header buffer serves as scratch space, as padding is at most 511 bytes and the
            // header's values were already copied out.
            ReadExactly(image, header, static_cast<std::size_t>(padding));
            offset += padding;
        }
    }
    // Reached only without a zero block. An image that stops exactly on a block boundary is
    // accepted, even an empty one; 100 stray bytes at the end are refused.
    if (offset != imageSize)
        throw Refusal("the image ends inside a header");
}

// Relative values count as unset, and an empty result tells Attach that no place was found.
// MakeFolders relies on the path being absolute.
std::string VolumesFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/')
        return std::string(runtime) + "/quorvel/volumes";
    const char* cache = std::getenv("XDG_CACHE_HOME");
    std::string base;
    if (cache != nullptr && cache[0] == '/') {
        base = cache;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/')
            return std::string();
        base = std::string(home) + "/.cache";
    }
    return base + "/Quorvel/TemporaryItems/volumes";
}

bool MakeFolders(const std::string& path)
{
    std::string made;
    // Starts behind the leading slash, so "/run/user" makes "/run" and then "/run/user".
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        made = path.substr(0, end);
        if (mkdir(made.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        start = end + 1;
    }
    struct stat info {};
    // EEXIST above also covers files and links, so the last component is checked without following
    // it: it must be a real folder owned by this user.
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid();
}

int Attach(const char* imagePath)
{
    Descriptor image(open(imagePath, O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (image.fd < 0 || fstat(image.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        std::fprintf(stderr, "qvdiskimage: cannot read %s\n", imagePath);
        return 1;
    }
    const std::string volumes = VolumesFolder();
    if (volumes.empty() || !MakeFolders(volumes)) {
        std::fprintf(stderr, "qvdiskimage: no private folder for volumes\n");
        return 1;
    }
    std::string folder;
    int number = 0;
    for (int n = 1; n <= kMaxVolumes && folder.empty(); ++n) {
        const std::string candidate = volumes + "/" + std::to_string(n);
        // mkdir both tests and claims the number in one step, so two runs at once can't get the
        // same folder. Errors other than EEXIST end the search.
        if (mkdir(candidate.c_str(), 0700) == 0) {
            folder = candidate;
            number = n;
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (folder.empty()) {
        std::fprintf(stderr, "qvdiskimage: no free volume folder\n");
        return 1;
    }
    try {
        // Root is declared inside the try block, so it is closed before a handler removes the
        // folder.
        Descriptor root(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (root.fd < 0)
            throw Refusal("cannot open the volume folder");
        Unpack(image.fd, static_cast<std::uint64_t>(info.st_size), root.fd);
    } catch (const Refusal& refusal) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        std::fprintf(stderr, "qvdiskimage: %s: %s\n", imagePath, refusal.why.c_str());
        return 1;
    } catch (...) {
        // Out of memory or a library failure: no half-unpacked volume stays.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        std::fprintf(stderr, "qvdiskimage: %s: unpacking failed\n", imagePath);
        return 1;
    }
    std::printf("/dev/qvimg%d\tApple_HFS\t%s\n", number, folder.c_str());
    // Flushing here lets a failed write of the result line show in the exit status.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || std::strcmp(argv[1], "attach") != 0) {
        std::fprintf(stderr, "usage: qvdiskimage attach <image>\n");
        // Status 2 sets wrong usage apart from the 1 of a failed attach.
        return 2;
    }
    return Attach(argv[2]);
}
