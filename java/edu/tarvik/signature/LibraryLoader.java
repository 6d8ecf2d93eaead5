package edu.tarvik.signature;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.FileInputStream;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.channels.FileChannel;
import java.nio.file.DirectoryIteratorException;
import java.nio.file.DirectoryStream;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.StringTokenizer;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;

/**
 * Loads the native library {@code Pellacor} for {@link Pellacor}.
 *
 * <p>Which file: the one the system property {@value #LIBRARY_PROPERTY} names, if set, and no
 * other; else an installed library, found on {@code java.library.path}, and only when there is
 * none the copy that {@code pellacor.jar} carries for this platform (the row for {@code os.arch}
 * of the table {@code native/platforms} beside the libraries); with {@value #BUNDLED_PROPERTY}
 * set to {@code true} the jar's copy first and the installed library only when the jar cannot
 * give one. With {@value #DEBUG_PROPERTY} set to {@code true} the loader prints to standard error
 * which file it loaded and why. An installed library whose version (the text
 * {@code PELLACOR-VERSION} and the version, which the library carries in an ELF note) is not the
 * jar's is loaded with a warning on standard error.
 *
 * <p>The jar's copy is copied into a new 0700 directory under the directory named by the system
 * property {@value #EXTRACT_DIR_PROPERTY} (for a host whose temporary directory is mounted {@code
 * noexec}) or else {@code java.io.tmpdir}, loaded from there and deleted at once. The directory's
 * name comes from the process id, its start time, the clock and the number of the try, not from a
 * random generator, so that loading never waits on the system's random source. While the
 * directory exists its loader holds a lock on the file {@value #LOCK} inside it; a later
 * extraction under the same base removes every {@code pellacor-*} directory of this user whose
 * lock nobody holds (left by a JVM killed while it extracted), and nothing else: not another
 * user's, not a link, not a directory that holds anything but the library and the lock file.
 *
 * <p>The copy is extracted only where no other user can rename anything on the way to it: every
 * directory from {@code /} down to the base (the base included) must belong to root or to this
 * user, and none may be writable by its group or by others unless it is a sticky directory of
 * root's, as {@code /tmp} is. Anywhere else another user could swap the base, or the directory in
 * it, for one holding their own library between extraction and loading, and their code would run
 * in this JVM with its access to the key file. The base is judged where it really is (a relative
 * one from the working directory, a symbolic link by the directory it leads to). An access control
 * list shows in the group bits as its mask, so a directory whose list lets others write is refused
 * as group-writable. Inside a user namespace an owner outside it, root as much as anyone, shows as
 * the overflow uid: such a directory counts as another user's, as nothing inside can tell them
 * apart.
 *
 * <p>When nothing can be loaded, the {@link UnsatisfiedLinkError} says why the installed library
 * was not loaded (not installed, needing a newer C library, held by another class loader, or what
 * the JVM said, which names a library built for another architecture) and why the jar's copy was
 * not either (the platforms the jar carries, the Debian package that provides the library, musl, a
 * {@code noexec} base). A library that another class loader of the JVM holds is not shared: this
 * class loader gets a private copy from the jar, as a JVM allows one class loader only to hold a
 * library file, and that copy has its own random generator. A jar without a copy for this platform
 * says to put pellacor.jar on a class path that every application shares instead.
 */
final class LibraryLoader {
    /** The system property that names the directory to extract the bundled library under. */
    static final String EXTRACT_DIR_PROPERTY = "pellacor.tmpdir";
    /** The system property that names the library file to load instead of searching. */
    static final String LIBRARY_PROPERTY = "pellacor.library";
    /** The system property that, {@code true}, puts the jar's copy before an installed one. */
    static final String BUNDLED_PROPERTY = "pellacor.preferBundled";
    /** The system property that, {@code true}, prints which file was loaded and why. */
    static final String DEBUG_PROPERTY = "pellacor.debug";
    /** The file, inside an extraction directory, whose lock tells that its JVM is alive. */
    static final String LOCK = "pellacor.lock";
    /** What the library's ELF note says before its version. */
    static final String VERSION_MARK = "PELLACOR-VERSION ";

    private static final String NAME = "Pellacor";
    private static final String RULE = "every directory from / down to the base must belong to"
            + " root or to this user, and only a sticky directory of root's may be writable by its"
            + " group or by others: anyone who may write to one of them could put a library of"
            + " their own where the copy is extracted";
    private static final String FIX = "set -D" + EXTRACT_DIR_PROPERTY + "=DIR to a directory"
            + " of yours that only you can write, below directories only root or you can write,"
            + " or install libPellacor.so on java.library.path";

    private LibraryLoader() {}

    /** Why an attempt at one file did not load it. */
    private static final class NotLoaded extends Exception {
        private static final long serialVersionUID = 1L;

        NotLoaded(String why, Throwable cause) {
            super(why, cause);
        }
    }

    /** Loads the library, or throws an error that says what was searched and what failed. */
    static void load() {
        String osArch = System.getProperty("os.arch");
        ZipFile jar = ownJar();
        try {
            List<String> table = lines(read(jar, "native/platforms"));
            String platform = platform(System.getProperty("os.name"), osArch, table);
            String what = "cannot load the native library " + NAME + " for " + platform
                    + " (os.arch " + osArch + "): ";
            String named = System.getProperty(LIBRARY_PROPERTY);
            if (named != null) {
                String file = new File(named).getAbsolutePath();
                try {
                    System.load(file);
                } catch (UnsatisfiedLinkError refused) {
                    UnsatisfiedLinkError error = new UnsatisfiedLinkError(what + file
                            + ", named by -D" + LIBRARY_PROPERTY + ", could not be loaded: "
                            + refused.getMessage());
                    error.initCause(refused);
                    throw error;
                }
                installedLoaded(jar, new File(file), "named by -D" + LIBRARY_PROPERTY);
                return;
            }
            boolean bundledFirst = Boolean.getBoolean(BUNDLED_PROPERTY);
            NotLoaded notCopied = null;
            if (bundledFirst) {
                try {
                    loadBundled(jar, platform, table, false,
                                "-D" + BUNDLED_PROPERTY + "=true puts it first");
                    return;
                } catch (NotLoaded reason) {
                    notCopied = reason;
                }
            }
            UnsatisfiedLinkError notInstalled;
            try {
                System.loadLibrary(NAME);
                installedLoaded(jar, installedFile(), notCopied == null
                        ? "found on java.library.path, which wins over pellacor.jar's copy"
                          + " unless -D" + BUNDLED_PROPERTY + "=true"
                        : "found on java.library.path, as pellacor.jar's copy was not loaded: "
                          + notCopied.getMessage());
                return;
            } catch (UnsatisfiedLinkError refused) {
                notInstalled = refused;
            }
            String jvmText = String.valueOf(notInstalled.getMessage());
            boolean held = jvmText.contains("already loaded in another classloader");
            if (notCopied == null) {
                try {
                    loadBundled(jar, platform, table, held, held
                            ? "the installed one is held by another class loader"
                            : "no library is installed (" + jvmText + ")");
                    return;
                } catch (NotLoaded reason) {
                    notCopied = reason;
                }
            }
            UnsatisfiedLinkError error = new UnsatisfiedLinkError(what
                    + whyNotInstalled(jvmText, held) + ", and " + notCopied.getMessage());
            error.initCause(notCopied.getCause());
            error.addSuppressed(notInstalled);
            throw error;
        } finally {
            if (jar != null) {
                try {
                    jar.close();
                } catch (IOException ignored) {
                    // read only: nothing was lost
                }
            }
        }
    }

    /** Why System.loadLibrary did not load an installed library, from what it said. */
    private static String whyNotInstalled(String jvmText, boolean held) {
        String libraryPath = System.getProperty("java.library.path");
        String searched = "java.library.path (" + libraryPath + ")";
        File found = installedFile();
        if (found == null) {
            return "it is not in " + searched;
        }
        // The JVM's own text names another architecture ("can't load AARCH64 .so on a AMD 64
        // platform", from Java 8 on) and every other cause but these two.
        return found + ", found on " + searched + ", " + (held
                ? "is already loaded by another class loader of this JVM"
                : jvmText.contains("version `") && jvmText.contains("not found")
                ? "needs a newer C library than this system has: " + jvmText
                : "could not be loaded: " + jvmText);
    }

    /** The library file System.loadLibrary finds first, or null if there is none. */
    private static File installedFile() {
        for (String property : new String[] {"sun.boot.library.path", "java.library.path"}) {
            String path = System.getProperty(property);
            for (StringTokenizer dirs = new StringTokenizer(path == null ? "" : path,
                    File.pathSeparator); dirs.hasMoreTokens(); ) {
                File found = new File(dirs.nextToken(), System.mapLibraryName(NAME));
                if (found.exists()) {
                    return found;
                }
            }
        }
        return null;
    }

    /**
     * After an installed or named library {@code file} was loaded: a warning if its version is not
     * the jar's, and with the debug property what was loaded and why.
     */
    private static void installedLoaded(ZipFile jar, File file, String why) {
        String jarVersion = jarVersion(jar);
        String version = file == null ? null : libraryVersion(file.getPath());
        if (jarVersion != null && file != null && !jarVersion.equals(version)) {
            System.err.println("Pellacor: warning: " + file + " (" + why + ") is "
                    + (version == null ? "of no known version (it carries no version note)"
                                       : "version " + version)
                    + ", while pellacor.jar is version " + jarVersion + ": install the library of"
                    + " the jar's version, or set -D" + BUNDLED_PROPERTY + "=true to load the"
                    + " jar's own copy");
        }
        debug("loaded " + file + " (version " + version + "), " + why);
    }

    private static void debug(String line) {
        if (Boolean.getBoolean(DEBUG_PROPERTY)) {
            System.err.println("Pellacor: " + line);
        }
    }

    /** The version in the manifest of pellacor.jar, or of the package; null if none says. */
    static String jarVersion(ZipFile jar) {
        if (jar != null) {
            for (String line : lines(readEntry(jar, "META-INF/MANIFEST.MF"))) {
                if (line.startsWith("Implementation-Version:")) {
                    return line.substring(line.indexOf(':') + 1).trim();
                }
            }
        }
        Package own = LibraryLoader.class.getPackage();
        return own == null ? null : own.getImplementationVersion();
    }

    /** The version in a library file's note, or null if it carries none or cannot be read. */
    static String libraryVersion(String file) {
        byte[] mark = VERSION_MARK.getBytes(java.nio.charset.StandardCharsets.US_ASCII);
        try (InputStream in = new java.io.BufferedInputStream(new FileInputStream(file))) {
            // The linker puts notes right after the headers: the scan stops within the first
            // kilobytes, and gives up after the first MiB rather than read a whole foreign file.
            int matched = 0;
            for (int read = 0; read < 1 << 20; read++) {
                int b = in.read();
                if (b < 0) {
                    return null;
                }
                matched = b == mark[matched] ? matched + 1 : b == mark[0] ? 1 : 0;
                if (matched == mark.length) {
                    StringBuilder version = new StringBuilder();
                    for (int c; (c = in.read()) > ' ' && c < 0x7f && version.length() < 64; ) {
                        version.append((char) c);
                    }
                    return version.toString();
                }
            }
        } catch (IOException unreadable) {
            return null;
        }
        return null;
    }

    /**
     * Loads the copy that {@code jar} carries for {@code platform}, as {@code why} says, or says
     * why not. With {@code held} the installed library is held by another class loader.
     */
    private static void loadBundled(ZipFile jar, String platform, List<String> table,
                                    boolean held, String why) throws NotLoaded {
        try (InputStream bundled = open(jar,
                "native/" + platform + "/" + System.mapLibraryName(NAME))) {
            String musl;
            if (bundled == null) {
                throw new NotLoaded("pellacor.jar carries no library for " + platform + " ("
                        + carried(jar, table) + ")" + (held
                        ? ". Only one class loader of a JVM can hold a native library (until"
                          + " that loader is garbage-collected): put pellacor.jar on the"
                          + " server's shared class path (for example Tomcat's lib"
                          + " directory), not into each application" : debianPackage(platform,
                        table)), null);
            } else if ((musl = muslLibrary(lines(read(null, "/proc/self/maps")))) != null) {
                throw new NotLoaded("pellacor.jar carries libraries for glibc-based Linux only,"
                        + " while this JVM runs on musl libc (" + musl + "): build"
                        + " libPellacor.so from source on this system and put it on"
                        + " java.library.path, or run on a glibc-based system (such as a Debian-"
                        + " or Ubuntu-based image)", null);
            }
            String file = extractAndLoad(bundled);
            debug("loaded " + file + ", pellacor.jar's copy for " + platform + ", as " + why);
        } catch (IOException | RuntimeException notExtracted) {
            throw new NotLoaded("the copy in pellacor.jar was not loaded: "
                    + (notExtracted instanceof IOException ? notExtracted.getMessage()
                                                           : notExtracted.toString()),
                    notExtracted);
        }
    }

    /** The platforms of the table whose library the jar carries, as a phrase. */
    private static String carried(ZipFile jar, List<String> table) throws IOException {
        StringBuilder names = new StringBuilder();
        for (String line : table) {
            StringTokenizer columns = new StringTokenizer(line);
            String name = columns.hasMoreTokens() ? columns.nextToken() : "#";
            if (!name.startsWith("#")) {
                try (InputStream library = open(jar,
                        "native/" + name + "/" + System.mapLibraryName(NAME))) {
                    if (library != null) {
                        names.append(names.length() == 0 ? "" : ", ").append(name);
                    }
                }
            }
        }
        return names.length() == 0 ? "it carries none" : "it carries " + names;
    }

    /** On Debian, the package that provides the library, and where if the table says; else "". */
    private static String debianPackage(String platform, List<String> table) {
        if (!new File("/etc/debian_version").isFile()) {
            return "";
        }
        String where = "";
        for (String line : table) {
            StringTokenizer columns = new StringTokenizer(line);
            if (columns.countTokens() >= 4 && columns.nextToken().equals(platform)) {
                columns.nextToken();
                columns.nextToken();
                where = ", which puts libPellacor.so into /usr/lib/" + columns.nextToken() + "/jni";
            }
        }
        return ": on Debian, install the package libpellacor-jni" + where
                + ", where Debian's JVMs look";
    }

    /**
     * The platform of the table's row whose os.arch column names {@code osArch} (one name, or
     * several separated by commas) and whose name begins with the operating system's; without
     * one, the operating system and the machine joined, the machine named as the kernel names it
     * (uname -m), as the jar's folders are.
     */
    static String platform(String osName, String osArch, List<String> table) {
        StringBuilder os = new StringBuilder();
        for (char c : osName.toCharArray()) {
            if (c != ' ') {
                os.append(Character.toLowerCase(c));
            }
        }
        String prefix = os.append('-').toString();
        for (String line : table) {
            StringTokenizer columns = new StringTokenizer(line);
            if (columns.countTokens() >= 2) {
                String name = columns.nextToken();
                if (name.startsWith(prefix)
                        && ("," + columns.nextToken() + ",").contains("," + osArch + ",")) {
                    return name;
                }
            }
        }
        return prefix + (osArch.equals("amd64") ? "x86_64" : osArch);
    }

    /** The musl C library among the lines of /proc/self/maps, or null if there is none. */
    static String muslLibrary(List<String> mapsLines) {
        for (String line : mapsLines) {
            String path = line.substring(Math.max(line.indexOf('/'), 0)).trim();
            String name = path.substring(path.lastIndexOf('/') + 1);
            if (path.startsWith("/") && (name.startsWith("ld-musl-")
                    || name.startsWith("libc.musl-")) && name.contains(".so")) {
                return path;
            }
        }
        return null;
    }

    /**
     * The real directory that {@code configured}, from the system property {@code origin}, names,
     * if every directory from / down to it keeps {@link #unsafeBecause} for user {@code uid}; else
     * an IOException names the directory that breaks the rule, the rule and the fix.
     */
    static Path extractionBase(String configured, String origin, int uid) throws IOException {
        Path given = Paths.get(configured).toAbsolutePath();
        Path real;
        try {
            real = given.toRealPath();
        } catch (IOException missing) {
            throw new IOException(given + " (" + origin + ") cannot be used: " + missing + "; "
                                  + FIX, missing);
        }
        String named = real.equals(given) ? real + " (" + origin + ")"
                : real + ", the directory that " + given + " (" + origin + ") leads to";
        if (!Files.isDirectory(real)) {
            throw new IOException(named + " is not a directory; " + FIX);
        }
        Path directory = real.getRoot();
        for (int depth = 0; ; directory = directory.resolve(real.getName(depth++))) {
            Map<String, Object> status = Files.readAttributes(directory, "unix:uid,mode",
                                                              LinkOption.NOFOLLOW_LINKS);
            int owner = (Integer) status.get("uid");
            boolean outside = owner != 0 && owner != uid
                    && outsideNamespace(owner, lines(read(null, "/proc/self/uid_map")));
            String broken = unsafeBecause(owner, (Integer) status.get("mode"), uid, outside);
            if (broken != null) {
                throw new IOException("refused to extract under " + named + ": " + directory
                                      + " " + broken + "; " + RULE + "; " + FIX);
            }
            if (depth == real.getNameCount()) {
                return real;
            }
        }
    }

    /**
     * Which rule a directory with this owner and mode breaks for user {@code uid} (owned by that
     * user or root, writable by nobody else unless root's and sticky), or null. With
     * {@code ownerOutside} the owner is a user namespace's overflow uid, standing for any user.
     */
    static String unsafeBecause(int owner, int mode, int uid, boolean ownerOutside) {
        String octal = Integer.toOctalString(mode & 07777 | 010000).substring(1);
        if (owner != uid && owner != 0) {
            return "is owned by uid " + owner + " (mode " + octal + "), neither root nor this"
                    + " user (uid " + uid + ")" + (ownerOutside
                    ? ": the overflow uid, which this user namespace shows for any owner outside"
                      + " it, root or another user alike, so it counts as another user's" : "");
        }
        boolean group = (mode & 020) != 0;
        boolean others = (mode & 002) != 0;
        boolean sticky = (mode & 01000) != 0;
        if (!group && !others || owner == 0 && sticky) {
            return null;
        }
        return "is writable by " + (!group ? "others" : others ? "group and others"
                : "its group or by a user or group named in its access control list")
                + " (mode " + octal + ") and " + (sticky ? "sticky but not root's" : "not sticky");
    }

    /** Whether no user of the namespace whose uid_map has these lines is {@code owner}. */
    static boolean outsideNamespace(int owner, List<String> uidMap) {
        for (String line : uidMap) {
            StringTokenizer range = new StringTokenizer(line);
            if (range.countTokens() == 3) {
                long first = Long.parseLong(range.nextToken());
                range.nextToken();
                if (owner >= first && owner < first + Long.parseLong(range.nextToken())) {
                    return false;
                }
            }
        }
        return true;
    }

    /** Copies the library from {@code bundled} into a new directory, loads it and says which. */
    private static String extractAndLoad(InputStream bundled) throws IOException {
        String origin = System.getProperty(EXTRACT_DIR_PROPERTY) != null ? EXTRACT_DIR_PROPERTY
                                                                         : "java.io.tmpdir";
        // /proc/self is owned by the effective uid (by root if the process is not dumpable, which
        // refuses this user's own directories rather than accepting another user's).
        int uid = (Integer) Files.getAttribute(Paths.get("/proc/self"), "unix:uid");
        Path base = extractionBase(System.getProperty(origin), origin, uid);
        // Only this user and root can rename entries on the way to `base`, and the new directory
        // is 0700, so the file loaded below is the one written: no check afterwards is needed
        // (and it would come too late, as loading runs the library's initialisers).
        //
        // The name: the process's id and its start time (in clock ticks since boot), which together
        // tell this JVM's directories from those of a dead one that had the same id; then the
        // clock, as the JVM keeps every library path it loaded, also for the next class loader.
        String process = "pellacor-" + Files.readSymbolicLink(Paths.get("/proc/self")) + "-"
                + startTime(read(null, "/proc/self/stat")) + "-";
        removeResidue(base, uid, process);
        Extraction made = newDirectory(base, process + System.nanoTime() + "-", origin);
        Path directory = made.directory;
        File library = directory.resolve(System.mapLibraryName(NAME)).toFile();
        try {
            try (OutputStream out = new FileOutputStream(library)) {
                copy(bundled, out, Long.MAX_VALUE);
            }
            System.load(library.getPath());
            return library.getPath();
        } catch (IOException | UnsatisfiedLinkError notLoaded) {
            throw new IOException("loading it from a new directory under " + base + " failed"
                    + (mountedNoexec(base, lines(read(null, "/proc/self/mountinfo")))
                       ? ", as " + base + " is on a file system mounted noexec, from which no"
                         + " library can be loaded" : "")
                    + " (the system property " + EXTRACT_DIR_PROPERTY + " names another): "
                    + notLoaded, notLoaded);
        } finally {
            library.delete();
            directory.resolve(LOCK).toFile().delete();
            directory.toFile().delete();
            made.lock.close();
        }
    }

    /** A directory made for one extraction, and the lock its loader holds while it exists. */
    static final class Extraction {
        final Path directory;
        final FileChannel lock;

        Extraction(Path directory, FileChannel lock) {
            this.directory = directory;
            this.lock = lock;
        }
    }

    /**
     * A new 0700 directory under {@code base} named {@code prefix} and the first number of a try
     * whose name no entry has, locked; the base named as from {@code origin} in the error.
     */
    static Extraction newDirectory(Path base, String prefix, String origin) throws IOException {
        // A HashSet, as an EnumSet would start reflection on the enum (method handles from 18 on).
        FileAttribute<?> ownerOnly = PosixFilePermissions.asFileAttribute(new HashSet<>(
                Arrays.asList(PosixFilePermission.OWNER_READ, PosixFilePermission.OWNER_WRITE,
                              PosixFilePermission.OWNER_EXECUTE)));
        for (int tries = 1; ; tries++) {
            try {
                Path directory = Files.createDirectory(base.resolve(prefix + tries), ownerOnly);
                return new Extraction(directory, locked(directory));
            } catch (IOException refused) {
                boolean taken = refused instanceof FileAlreadyExistsException
                        || refused instanceof NoSuchFileException;
                if (!taken || tries == 100) {
                    throw new IOException(base + " (" + origin + ") is not a directory this user"
                            + " can make a directory in (" + refused + "); " + FIX, refused);
                }
            }
        }
    }

    /** The start time field of /proc/self/stat (the 22nd, the 20th after the command's name). */
    static String startTime(byte[] stat) {
        int end = stat == null ? 0 : stat.length;
        while (end > 0 && stat[end - 1] != ')') {
            end--;
        }
        if (end == 0) {
            return "0";
        }
        StringTokenizer fields = new StringTokenizer(new String(stat, end, stat.length - end,
                java.nio.charset.StandardCharsets.US_ASCII));
        for (int field = 3; field < 22; field++) {
            fields.nextToken();
        }
        return fields.nextToken();
    }

    /**
     * The lock file, locked, of a directory just made; NoSuchFileException if another loader took
     * the directory away (it saw no lock) or locks the file first: a new directory must be made.
     */
    private static FileChannel locked(Path directory) throws IOException {
        FileChannel channel = FileChannel.open(directory.resolve(LOCK), StandardOpenOption.WRITE,
                StandardOpenOption.CREATE_NEW, LinkOption.NOFOLLOW_LINKS);
        // The name is this loader's alone: if the file is still there once locked, so is the
        // directory, and no other loader removes either while the lock is held.
        if (channel.tryLock() != null && Files.exists(directory.resolve(LOCK),
                                                      LinkOption.NOFOLLOW_LINKS)) {
            return channel;
        }
        channel.close();
        throw new NoSuchFileException(directory + " was taken while it was made");
    }

    /**
     * Removes what loaders of this user that died while extracting left under {@code base}: each
     * directory named as they name theirs, not a link, not of this process (whose names begin
     * with {@code own}), whose lock file nobody holds (or that has none: its loader died before it
     * made one, or will find its directory gone and make another), with nothing else in it than
     * the library.
     */
    private static void removeResidue(Path base, int uid, String own) {
        try (DirectoryStream<Path> entries = Files.newDirectoryStream(base)) {
            for (Path entry : entries) {
                String name = entry.getFileName().toString();
                // This JVM's own are not opened: closing a file releases every lock the
                // process holds on it, another class loader's too.
                if (!isExtractionName(name) || name.startsWith(own)) {
                    continue;
                }
                try {
                    Map<String, Object> status = Files.readAttributes(entry, "unix:uid,mode",
                            LinkOption.NOFOLLOW_LINKS);
                    if ((Integer) status.get("uid") != uid
                            || ((Integer) status.get("mode") & 0170000) != 0040000) {
                        continue;
                    }
                    removeIfDead(entry);
                } catch (IOException | RuntimeException inUse) {
                    // another loader's, or gone already: left as it is
                }
            }
        } catch (IOException | DirectoryIteratorException unlisted) {
            // the base is checked again when the directory is made; a listing that fails part
            // way (the iterator's error) leaves the rest for the next loader
        }
    }

    /** Whether {@code name} is "pellacor-" and four numbers joined by "-", as loaders name it. */
    static boolean isExtractionName(String name) {
        if (!name.startsWith("pellacor-")) {
            return false;
        }
        int numbers = 0;
        boolean digits = false;
        for (int i = "pellacor-".length(); i <= name.length(); i++) {
            char c = i == name.length() ? '-' : name.charAt(i);
            if (c == '-' && digits) {
                numbers++;
                digits = false;
            } else if (c >= '0' && c <= '9') {
                digits = true;
            } else {
                return false;
            }
        }
        return numbers == 4;
    }

    private static void removeIfDead(Path directory) throws IOException {
        Path lock = directory.resolve(LOCK);
        if (!Files.exists(lock, LinkOption.NOFOLLOW_LINKS)) {
            Files.delete(directory);  // only if empty: a live loader's lock file keeps it
            return;
        }
        try (FileChannel channel = FileChannel.open(lock, StandardOpenOption.WRITE,
                                                    LinkOption.NOFOLLOW_LINKS)) {
            if (channel.tryLock() == null) {
                return;
            }
            Files.deleteIfExists(directory.resolve(System.mapLibraryName(NAME)));
            Files.delete(lock);
            Files.delete(directory);
        }
    }

    /** Whether the mount that holds {@code directory}, among mountinfo's lines, is noexec. */
    static boolean mountedNoexec(Path directory, List<String> mountinfo) {
        String best = null;
        boolean noexec = false;
        for (String line : mountinfo) {
            String[] fields = line.split(" ");
            if (fields.length < 6) {
                continue;
            }
            String point = unescape(fields[4]);
            boolean under = directory.startsWith(Paths.get(point));
            // Later lines are mounted later, over the earlier ones at the same point.
            if (under && (best == null || point.length() >= best.length())) {
                best = point;
                noexec = Arrays.asList(fields[5].split(",")).contains("noexec");
            }
        }
        return noexec;
    }

    /** A mountinfo field, whose space, tab, newline and backslash are octal escapes. */
    private static String unescape(String field) {
        StringBuilder text = new StringBuilder();
        for (int i = 0; i < field.length(); i++) {
            char c = field.charAt(i);
            if (c == '\\' && i + 3 < field.length() && field.substring(i + 1, i + 4)
                    .matches("[0-7]{3}")) {
                text.append((char) Integer.parseInt(field.substring(i + 1, i + 4), 8));
                i += 3;
            } else {
                text.append(c);
            }
        }
        return text.toString();
    }

    /** pellacor.jar, if the class came from a jar file, to read without the loaders' search. */
    private static ZipFile ownJar() {
        try {
            File jar = new File(LibraryLoader.class.getProtectionDomain().getCodeSource()
                                .getLocation().toURI());
            return jar.isFile() ? new ZipFile(jar) : null;
        } catch (Exception elsewhere) {  // a directory, a jar inside a jar, a security manager
            return null;
        }
    }

    /** A resource beside this class, from {@code jar} or else the class loader; null if none. */
    private static InputStream open(ZipFile jar, String name) throws IOException {
        if (jar == null) {
            return LibraryLoader.class.getResourceAsStream(name);
        }
        ZipEntry entry = jar.getEntry("edu/tarvik/signature/" + name);
        return entry == null ? null : jar.getInputStream(entry);
    }

    /** The bytes, at most 16 MiB, of an entry of {@code jar}; null if none or unreadable. */
    private static byte[] readEntry(ZipFile jar, String name) {
        ZipEntry entry = jar.getEntry(name);
        try (InputStream in = entry == null ? null : jar.getInputStream(entry)) {
            return in == null ? null : copy(in, new ByteArrayOutputStream(), 1 << 24).toByteArray();
        } catch (IOException unreadable) {
            return null;
        }
    }

    /** The bytes, at most 16 MiB, of a file (an absolute name) or a resource; null if none. */
    private static byte[] read(ZipFile jar, String name) {
        try (InputStream in = name.startsWith("/") ? new FileInputStream(name) : open(jar, name)) {
            return in == null ? null : copy(in, new ByteArrayOutputStream(), 1 << 24).toByteArray();
        } catch (IOException unreadable) {
            return null;
        }
    }

    private static <T extends OutputStream> T copy(InputStream in, T out, long max)
            throws IOException {
        byte[] buffer = new byte[65536];
        for (int n; max > 0 && (n = in.read(buffer, 0, (int) Math.min(max, buffer.length))) > 0;
                max -= n) {
            out.write(buffer, 0, n);
        }
        return out;
    }

    /** The lines of an ISO 8859-1 (here ASCII) text, decoded without a charset; none for null. */
    private static List<String> lines(byte[] text) {
        List<String> lines = new ArrayList<>();
        for (int start = 0, end = 0; text != null && start < text.length; start = ++end) {
            while (end < text.length && text[end] != '\n') {
                end++;
            }
            char[] line = new char[end - start];
            for (int i = 0; i < line.length; i++) {
                line[i] = (char) (text[start + i] & 0xff);
            }
            lines.add(new String(line));
        }
        return lines;
    }
}
