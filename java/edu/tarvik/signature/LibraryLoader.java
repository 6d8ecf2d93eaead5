package edu.tarvik.signature;

import java.io.File;
import java.io.FileInputStream;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.StringTokenizer;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;

/**
 * Loads the native library {@code Pellacor} for {@link Pellacor}.
 *
 * <p>An installed library, found on {@code java.library.path}, always wins. Only when it cannot
 * be loaded is the copy that {@code pellacor.jar} carries for this platform used: it is copied
 * into a new directory that only this user can read, under {@code java.io.tmpdir} or, for a host
 * whose temporary directory is mounted {@code noexec}, under the directory named by the system
 * property {@value #EXTRACT_DIR_PROPERTY}; loaded from there, and deleted at once (the loaded
 * library stays mapped until the process ends). The platform's directory in the jar is the row
 * for {@code os.arch} of the table {@code native/platforms} beside the libraries.
 *
 * <p>The copy is extracted only where no other user can rename anything on the way to it: every
 * directory from {@code /} down to the base (the base included) must be owned by root or by this
 * user, and writable by nobody else unless it is root's and sticky, as {@code /tmp} is. Anywhere
 * else another user could swap the base, or the fresh directory in it, for one holding their own
 * library between extraction and loading, and their code would run in this JVM with its access to
 * the key file. The base is judged where it really is: a relative one from the working directory,
 * a symbolic link by the directory it leads to. Nothing is created under a base that is refused.
 * Where a directory has an access control list, its group bits are the list's mask: a directory
 * they let anyone write to is refused whether that is its group or the users and groups the list
 * names, and the message says both.
 * Inside a user namespace an owner outside it shows as the overflow uid (often 65534), root as
 * much as anyone: such a directory counts as another user's, as nothing inside can tell root from
 * another user there, so the jar's copy is refused and the library must be installed.
 *
 * <p>The fresh directory's name comes from the process id, the clock and the number of the try,
 * not from a random generator, so that loading never waits on the system's random source (signing
 * then reports a broken one, as it does with the library installed); it is made with mode 0700,
 * and a new name is tried while one is taken. The jar's resources are read from the jar itself
 * where the class came from one, and only those that are used.
 *
 * <p>When nothing can be loaded, the {@link UnsatisfiedLinkError} says why the installed library
 * was not loaded (not installed, built for another architecture, needing a newer C library, or
 * held by another class loader) and why the jar's copy was not either. Two cases get advice
 * rather than an attempt:
 * <ul>
 *   <li>A JVM on musl libc (Alpine Linux) is told that the jar carries libraries for glibc-based
 *       Linux only; a glibc library would fail to load there with an obscure message.
 *   <li>When the installed library is already loaded by another class loader (an application
 *       server that runs the same application twice, or redeploys it) and the jar carries no copy,
 *       the error says so and that {@code pellacor.jar} belongs on the server's shared class path.
 *       No private copy of the installed library is made: the process keeps one copy of the
 *       library the administrator installed, with one random generator, and a class path that
 *       loads the class twice is reported rather than worked around with a copy per deployment.
 * </ul>
 */
final class LibraryLoader {
    /** The system property that names the directory to extract the bundled library under. */
    static final String EXTRACT_DIR_PROPERTY = "pellacor.tmpdir";

    private static final String NAME = "Pellacor";
    private static final String HELD_ELSEWHERE = "already loaded in another classloader";
    private static final String RULE = "every directory from / down to the base must be owned by"
            + " root or by this user and writable by nobody else unless it is root's and sticky,"
            + " or another user could put their own library in place of the extracted one";
    private static final String FIX = "set -D" + EXTRACT_DIR_PROPERTY + "=DIR to a directory"
            + " of yours that only you can write, below directories only root or you can write,"
            + " or install libPellacor.so on java.library.path";
    private static final int S_ISVTX = 01000;
    private static final int NAME_TRIES = 100;

    private LibraryLoader() {}

    /** Loads the library, or throws an error that says what was searched and what failed. */
    static void load() {
        try {
            System.loadLibrary(NAME);
            return;
        } catch (UnsatisfiedLinkError notInstalled) {
            ZipFile jar = ownJar();
            String platform = platform(System.getProperty("os.name"),
                    System.getProperty("os.arch"), lines(read(open(jar, "native/platforms"), 0)));
            String notCopied;
            Throwable cause = null;
            try (InputStream bundled = open(jar, "native/".concat(platform).concat("/")
                    .concat(System.mapLibraryName(NAME)))) {
                String musl = bundled == null ? null
                        : muslLibrary(lines(read("/proc/self/maps", 0)));
                if (bundled == null) {
                    notCopied = "pellacor.jar carries no library for " + platform
                            + (heldByAnotherLoader(notInstalled.getMessage())
                               ? ". Only one class loader of a JVM can hold a native library"
                                 + " (until that loader is garbage-collected): put pellacor.jar"
                                 + " on the server's shared class path (for example Tomcat's"
                                 + " lib directory), so that one class loader loads it for every"
                                 + " application, rather than into each application"
                               : "");
                } else if (musl != null) {
                    notCopied = "pellacor.jar carries libraries for glibc-based Linux only, while"
                            + " this JVM runs on musl libc (" + musl + "): build libPellacor.so"
                            + " from source on this system and put it on java.library.path, or"
                            + " run on a glibc-based system (such as a Debian- or Ubuntu-based"
                            + " image)";
                } else {
                    extractAndLoad(bundled);
                    return;
                }
            } catch (IOException | RuntimeException notExtracted) {
                notCopied = "the copy in pellacor.jar was not loaded: "
                        + (notExtracted instanceof IOException ? notExtracted.getMessage()
                                                               : notExtracted.toString());
                cause = notExtracted;
            } finally {
                if (jar != null) {
                    try {
                        jar.close();
                    } catch (IOException ignored) {
                        // Only read from; nothing is lost.
                    }
                }
            }
            String osArch = System.getProperty("os.arch");
            String libraryPath = System.getProperty("java.library.path");
            File found = findOnLibraryPath(libraryPath, System.mapLibraryName(NAME));
            UnsatisfiedLinkError error = new UnsatisfiedLinkError(
                    "cannot load the native library " + NAME + " for " + platform + " (os.arch "
                    + osArch + "): " + installedFailure(notInstalled.getMessage(), libraryPath,
                            found, found == null ? null : read(found.getPath(), 20), osArch)
                    + ", and " + notCopied);
            error.initCause(cause);
            error.addSuppressed(notInstalled);
            throw error;
        }
    }

    /**
     * The platform of the table's row whose os.arch column is {@code osArch} and whose name
     * begins with the operating system's; without one, the operating system and os.arch joined.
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
            if (columns.countTokens() < 2) {
                continue;
            }
            String name = columns.nextToken();
            if (name.startsWith(prefix) && columns.nextToken().equals(osArch)) {
                return name;
            }
        }
        return prefix.concat(osArch);
    }

    /**
     * Why System.loadLibrary failed, from the JVM's message, the library file it found first on
     * the library path (null if none) and the first bytes of that file.
     */
    static String installedFailure(String jvmMessage, String libraryPath, File found,
                                   byte[] header, String osArch) {
        String searched = "java.library.path (" + libraryPath + ")";
        if (found == null) {
            return "it is not in " + searched;
        }
        String text = String.valueOf(jvmMessage);
        String wrongFile = wrongArchitecture(header, osArch);
        String why = heldByAnotherLoader(jvmMessage)
                ? "is already loaded by another class loader of this JVM"
                : wrongFile != null ? wrongFile
                : text.contains("version `") && text.contains("not found")
                ? "needs a newer C library than this system has: " + text
                : "could not be loaded: " + text;
        return found + ", found on " + searched + ", " + why;
    }

    private static boolean heldByAnotherLoader(String jvmMessage) {
        return jvmMessage != null && jvmMessage.contains(HELD_ELSEWHERE);
    }

    /**
     * What is wrong with a library file whose first bytes are {@code header} for a JVM on
     * {@code osArch}, or null if nothing is seen (or os.arch is one this loader does not know):
     * the ELF class (32- or 64-bit), byte order and machine must all be the JVM's.
     */
    static String wrongArchitecture(byte[] header, String osArch) {
        if (header == null) {
            return null;
        }
        if (header.length < 20 || header[0] != 0x7f || header[1] != 'E' || header[2] != 'L'
                || header[3] != 'F') {
            return "is not an ELF shared library";
        }
        int elfClass = header[4];
        boolean bigEndian = header[5] == 2;
        int machine = bigEndian ? (header[18] & 0xff) << 8 | (header[19] & 0xff)
                                : (header[19] & 0xff) << 8 | (header[18] & 0xff);
        // Per os.arch: the ELF machine (EM_*), then 2 for 64-bit and 1 for big-endian libraries.
        int wanted;
        switch (osArch) {
            case "amd64": case "x86_64": wanted = 62 << 2 | 2; break;
            case "x86": case "i386": wanted = 3 << 2; break;
            case "aarch64": case "arm64": wanted = 183 << 2 | 2; break;
            case "arm": wanted = 40 << 2; break;
            case "ppc64le": wanted = 21 << 2 | 2; break;
            case "ppc64": wanted = 21 << 2 | 3; break;
            case "s390x": wanted = 22 << 2 | 3; break;
            case "riscv64": wanted = 243 << 2 | 2; break;
            default: return null;
        }
        int got = machine << 2 | (elfClass == 2 ? 2 : 0) | (bigEndian ? 1 : 0);
        if (got == wanted && (elfClass == 1 || elfClass == 2)) {
            return null;
        }
        String built;
        switch (machine) {
            case 62: built = "x86-64"; break;
            case 3: built = "x86"; break;
            case 183: built = "aarch64"; break;
            case 40: built = "arm"; break;
            case 21: built = "ppc64"; break;
            case 22: built = "s390"; break;
            case 243: built = "riscv"; break;
            default: built = "ELF machine " + machine;
        }
        return "is built for " + built + " (" + (elfClass == 2 ? "64-bit" : elfClass == 1
                ? "32-bit" : "ELF class " + elfClass) + (bigEndian ? ", big-endian" : "")
                + "), not for this JVM's " + osArch;
    }

    /**
     * The musl C library among a process's memory mappings (lines of /proc/self/maps), or null
     * if there is none.
     */
    static String muslLibrary(List<String> mapsLines) {
        for (String line : mapsLines) {
            int slash = line.indexOf('/');
            if (slash < 0) {
                continue;
            }
            String path = line.substring(slash).trim();
            String name = path.substring(path.lastIndexOf('/') + 1);
            if ((name.startsWith("ld-musl-") || name.startsWith("libc.musl-"))
                    && name.contains(".so")) {
                return path;
            }
        }
        return null;
    }

    /**
     * The real directory to extract under, given as {@code configured} by the system property
     * {@code origin}, when every directory from / down to it keeps the rule of
     * {@link #unsafeBecause} for user {@code uid}.
     *
     * @throws IOException naming the directory that breaks the rule, the rule and the fix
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
        if (!Files.isDirectory(real)) {
            throw new IOException(named(given, real, origin) + " is not a directory; " + FIX);
        }
        Path directory = real.getRoot();
        for (int depth = 0; ; depth++) {
            Map<String, Object> status = Files.readAttributes(directory, "unix:uid,mode",
                                                              LinkOption.NOFOLLOW_LINKS);
            int owner = (Integer) status.get("uid");
            String broken = unsafeBecause(owner, (Integer) status.get("mode"), uid,
                                          owner != 0 && owner != uid && outsideNamespace(owner));
            if (broken != null) {
                throw new IOException("refused to extract under " + named(given, real, origin)
                                      + ": " + directory + " " + broken + "; " + RULE + "; "
                                      + FIX);
            }
            if (depth == real.getNameCount()) {
                return real;
            }
            directory = directory.resolve(real.getName(depth));
        }
    }

    private static String named(Path given, Path real, String origin) {
        return real.equals(given) ? real + " (" + origin + ")"
                : real + ", the directory that " + given + " (" + origin + ") leads to";
    }

    /**
     * Which rule a directory with this owner and mode breaks for a process of user {@code uid},
     * or null if it keeps them: owned by that user or root, and writable by nobody else unless
     * owned by root and sticky. {@code ownerOutside} tells that the owner is the overflow uid of
     * a user namespace, which stands for any user outside it.
     */
    static String unsafeBecause(int owner, int mode, int uid, boolean ownerOutside) {
        String octal = Integer.toOctalString(mode & 07777 | 010000).substring(1);
        if (owner != uid && owner != 0) {
            return "is owned by uid " + owner + " (mode " + octal + "), neither root nor this"
                    + " user (uid " + uid + ")" + (ownerOutside
                    ? ": the overflow uid, which this user namespace shows for any owner outside"
                      + " it, root or another user alike, so it counts as another user's"
                    : "");
        }
        boolean group = (mode & 020) != 0;
        boolean others = (mode & 002) != 0;
        boolean sticky = (mode & S_ISVTX) != 0;
        if (!group && !others || owner == 0 && sticky) {
            return null;
        }
        return "is writable by " + (!group ? "others" : others ? "group and others"
                : "its group or by a user or group named in its access control list")
                + " (mode " + octal + ") and " + (sticky ? "sticky but not root's" : "not sticky");
    }

    /** Whether {@code owner} is the overflow uid and this user namespace maps no user to it. */
    private static boolean outsideNamespace(int owner) {
        List<String> overflow = lines(read("/proc/sys/kernel/overflowuid", 0));
        if (overflow.isEmpty() || !overflow.get(0).trim().equals(Integer.toString(owner))) {
            return false;
        }
        for (String line : lines(read("/proc/self/uid_map", 0))) {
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

    /** Copies the library from {@code bundled} into a new directory and loads the copy. */
    private static void extractAndLoad(InputStream bundled) throws IOException {
        String origin = EXTRACT_DIR_PROPERTY;
        String configured = System.getProperty(origin);
        if (configured == null) {
            origin = "java.io.tmpdir";
            configured = System.getProperty(origin);
        }
        Path base = extractionBase(configured, origin, currentUid());
        // Nobody but this user and root can rename entries on the way to `base`, so the new
        // directory stays the one made here, and as it is 0700 only this user can put anything
        // in it: the file loaded by path below is the one written, without a check afterwards
        // (which would come too late anyway, as loading runs the library's initialisers).
        String pid = Files.readSymbolicLink(Paths.get("/proc/self")).toString();
        // A HashSet, as an EnumSet would start reflection on the enum (method handles from 18 on).
        Set<PosixFilePermission> ownerOnly = new HashSet<>(Arrays.asList(
                PosixFilePermission.OWNER_READ, PosixFilePermission.OWNER_WRITE,
                PosixFilePermission.OWNER_EXECUTE));
        Path directory = null;
        for (int tries = 1; directory == null; tries++) {
            Path name = base.resolve("pellacor-".concat(pid).concat("-")
                    .concat(Long.toString(System.nanoTime())).concat("-")
                    .concat(Integer.toString(tries)));
            try {
                directory = Files.createDirectory(name, PosixFilePermissions.asFileAttribute(
                        ownerOnly));
            } catch (FileAlreadyExistsException taken) {
                if (tries == NAME_TRIES) {
                    throw new IOException("no new directory could be made under " + base + " ("
                            + origin + "): " + tries + " names in a row were taken, the last "
                            + name + "; " + FIX, taken);
                }
            } catch (IOException refused) {
                throw new IOException(base + " (" + origin + ") is not a directory this user"
                        + " can make a directory in (" + refused + "); " + FIX, refused);
            }
        }
        File library = directory.resolve(System.mapLibraryName(NAME)).toFile();
        try {
            try (OutputStream out = new FileOutputStream(library)) {
                byte[] buffer = new byte[65536];
                for (int n; (n = bundled.read(buffer)) > 0; ) {
                    out.write(buffer, 0, n);
                }
            }
            System.load(library.getPath());
        } catch (IOException | UnsatisfiedLinkError notLoaded) {
            throw new IOException("loading it from a new directory under " + base
                    + " failed (the system property " + EXTRACT_DIR_PROPERTY + " names another): "
                    + notLoaded, notLoaded);
        } finally {
            library.delete();
            directory.toFile().delete();
        }
    }

    /** The effective uid of this process. */
    private static int currentUid() throws IOException {
        for (String line : lines(read("/proc/self/status", 0))) {
            StringTokenizer uids = new StringTokenizer(line);
            if (uids.countTokens() >= 3 && uids.nextToken().equals("Uid:")) {
                uids.nextToken();
                return Integer.parseInt(uids.nextToken());
            }
        }
        throw new IOException("/proc/self/status names no uid");
    }

    /**
     * pellacor.jar itself when the class was loaded from a jar file, so that its resources are
     * read without the class loaders' search (which begins in the JDK's own image); else null.
     */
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
    private static InputStream open(ZipFile jar, String name) {
        if (jar == null) {
            return LibraryLoader.class.getResourceAsStream(name);
        }
        ZipEntry entry = jar.getEntry("edu/tarvik/signature/".concat(name));
        try {
            return entry == null ? null : jar.getInputStream(entry);
        } catch (IOException unreadable) {
            return null;
        }
    }

    /** The first {@code max} bytes of a file (all for 0); null if it cannot be read. */
    private static byte[] read(String file, int max) {
        try {
            return read(new FileInputStream(file), max);
        } catch (IOException unreadable) {
            return null;
        }
    }

    /** The first {@code max} bytes of a stream (all for 0), which is closed; null for none. */
    private static byte[] read(InputStream in, int max) {
        if (in == null) {
            return null;
        }
        byte[] bytes = new byte[max > 0 ? max : 8192];
        int length = 0;
        try (InputStream stream = in) {
            for (int n; (n = stream.read(bytes, length, bytes.length - length)) > 0; ) {
                length += n;
                if (length == bytes.length && max == 0) {
                    bytes = Arrays.copyOf(bytes, 2 * length);
                } else if (length == max) {
                    break;
                }
            }
        } catch (IOException unreadable) {
            // What was read stands: the table and the files of /proc are only evidence.
        }
        return Arrays.copyOf(bytes, length);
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

    private static File findOnLibraryPath(String libraryPath, String fileName) {
        if (libraryPath == null) {
            return null;
        }
        for (String dir : libraryPath.split(File.pathSeparator)) {
            File candidate = new File(dir, fileName);
            if (!dir.isEmpty() && candidate.exists()) {
                return candidate;
            }
        }
        return null;
    }
}
