package edu.tarvik.signature;

import java.io.ByteArrayOutputStream;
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
 * <p>An installed library, found on {@code java.library.path}, always wins. Otherwise the copy
 * that {@code pellacor.jar} carries for this platform (the row for {@code os.arch} of the table
 * {@code native/platforms} beside the libraries) is copied into a new 0700 directory under the
 * directory named by the system property {@value #EXTRACT_DIR_PROPERTY} (for a host whose
 * temporary directory is mounted {@code noexec}) or else {@code java.io.tmpdir}, loaded from there
 * and deleted at once. The directory's name comes from the process id, the clock and the number of
 * the try, not from a random generator, so that loading never waits on the system's random source.
 *
 * <p>The copy is extracted only where no other user can rename anything on the way to it: every
 * directory from {@code /} down to the base (the base included) must be owned by root or by this
 * user, and writable by nobody else unless it is root's and sticky, as {@code /tmp} is. Anywhere
 * else another user could swap the base, or the directory in it, for one holding their own
 * library between extraction and loading, and their code would run in this JVM with its access to
 * the key file. The base is judged where it really is (a relative one from the working directory,
 * a symbolic link by the directory it leads to). An access control list shows in the group bits
 * as its mask, so a directory whose list lets others write is refused as group-writable. Inside a
 * user namespace an owner outside it, root as much as anyone, shows as the overflow uid: such a
 * directory counts as another user's, as nothing inside can tell them apart.
 *
 * <p>When nothing can be loaded, the {@link UnsatisfiedLinkError} says why the installed library
 * was not loaded (not installed, built for another architecture, needing a newer C library, or
 * held by another class loader) and why the jar's copy was not either: the jar carries libraries
 * for glibc-based Linux only, and no private copy is made of a library another class loader holds
 * (the process keeps the one library the administrator installed, with one random generator).
 */
final class LibraryLoader {
    /** The system property that names the directory to extract the bundled library under. */
    static final String EXTRACT_DIR_PROPERTY = "pellacor.tmpdir";

    private static final String NAME = "Pellacor";
    private static final String RULE = "every directory from / down to the base must be owned by"
            + " root or by this user and writable by nobody else unless it is root's and sticky,"
            + " or another user could put their own library in place of the extracted one";
    private static final String FIX = "set -D" + EXTRACT_DIR_PROPERTY + "=DIR to a directory"
            + " of yours that only you can write, below directories only root or you can write,"
            + " or install libPellacor.so on java.library.path";

    private LibraryLoader() {}

    /** Loads the library, or throws an error that says what was searched and what failed. */
    static void load() {
        try {
            System.loadLibrary(NAME);
        } catch (UnsatisfiedLinkError notInstalled) {
            String osArch = System.getProperty("os.arch");
            String jvmText = String.valueOf(notInstalled.getMessage());
            boolean held = jvmText.contains("already loaded in another classloader");
            ZipFile jar = ownJar();
            String platform = platform(System.getProperty("os.name"), osArch,
                                       lines(read(jar, "native/platforms")));
            String notCopied;
            Throwable cause = null;
            try (ZipFile opened = jar; InputStream bundled = open(opened,
                    "native/" + platform + "/" + System.mapLibraryName(NAME))) {
                String musl;
                if (bundled == null) {
                    notCopied = "pellacor.jar carries no library for " + platform + (held
                            ? ". Only one class loader of a JVM can hold a native library (until"
                              + " that loader is garbage-collected): put pellacor.jar on the"
                              + " server's shared class path (for example Tomcat's lib"
                              + " directory), not into each application" : "");
                } else if ((musl = muslLibrary(lines(read(null, "/proc/self/maps")))) != null) {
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
            }
            String libraryPath = System.getProperty("java.library.path");
            String searched = "java.library.path (" + libraryPath + ")";
            String installed = "it is not in " + searched;
            for (StringTokenizer dirs = new StringTokenizer(libraryPath == null ? "" : libraryPath,
                    File.pathSeparator); dirs.hasMoreTokens(); ) {
                File found = new File(dirs.nextToken(), System.mapLibraryName(NAME));
                if (found.exists()) {
                    String wrong = wrongArchitecture(read(null, found.getAbsolutePath()), osArch);
                    installed = found + ", found on " + searched + ", " + (held
                            ? "is already loaded by another class loader of this JVM"
                            : wrong != null ? wrong
                            : jvmText.contains("version `") && jvmText.contains("not found")
                            ? "needs a newer C library than this system has: " + jvmText
                            : "could not be loaded: " + jvmText);
                    break;
                }
            }
            UnsatisfiedLinkError error = new UnsatisfiedLinkError("cannot load the native library "
                    + NAME + " for " + platform + " (os.arch " + osArch + "): " + installed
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
            if (columns.countTokens() >= 2) {
                String name = columns.nextToken();
                if (name.startsWith(prefix) && columns.nextToken().equals(osArch)) {
                    return name;
                }
            }
        }
        return prefix + osArch;
    }

    /**
     * What is wrong with a library file that begins with {@code header} for a JVM on {@code osArch}
     * (its ELF class, byte order or machine), or null if nothing is seen or os.arch is not known.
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
        if ((elfClass == 1 || elfClass == 2)
                && wanted == (machine << 2 | (elfClass == 2 ? 2 : 0) | (bigEndian ? 1 : 0))) {
            return null;
        }
        int[] machines = {62, 3, 183, 40, 21, 22, 243};
        String[] names = {"x86-64", "x86", "aarch64", "arm", "ppc64", "s390", "riscv"};
        String built = "ELF machine " + machine;
        for (int i = 0; i < machines.length; i++) {
            built = machines[i] == machine ? names[i] : built;
        }
        return "is built for " + built + " (" + (elfClass == 2 ? "64-bit" : elfClass == 1
                ? "32-bit" : "ELF class " + elfClass) + (bigEndian ? ", big-endian" : "")
                + "), not for this JVM's " + osArch;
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
            String broken = unsafeBecause(owner, (Integer) status.get("mode"), uid,
                                          owner != 0 && owner != uid && outsideNamespace(owner));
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

    /** Whether no user of this namespace is {@code owner}, shown as the overflow uid. */
    private static boolean outsideNamespace(int owner) {
        for (String line : lines(read(null, "/proc/self/uid_map"))) {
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
        String origin = System.getProperty(EXTRACT_DIR_PROPERTY) != null ? EXTRACT_DIR_PROPERTY
                                                                         : "java.io.tmpdir";
        // /proc/self is owned by the effective uid (by root if the process is not dumpable, which
        // refuses this user's own directories rather than accepting another user's).
        Path base = extractionBase(System.getProperty(origin), origin,
                (Integer) Files.getAttribute(Paths.get("/proc/self"), "unix:uid"));
        // Only this user and root can rename entries on the way to `base`, and the new directory
        // is 0700, so the file loaded below is the one written: no check afterwards is needed
        // (and it would come too late, as loading runs the library's initialisers).
        String pid = Files.readSymbolicLink(Paths.get("/proc/self")).toString();
        // A HashSet, as an EnumSet would start reflection on the enum (method handles from 18 on).
        FileAttribute<?> ownerOnly = PosixFilePermissions.asFileAttribute(new HashSet<>(
                Arrays.asList(PosixFilePermission.OWNER_READ, PosixFilePermission.OWNER_WRITE,
                              PosixFilePermission.OWNER_EXECUTE)));
        Path directory = null;
        for (int tries = 1; directory == null; tries++) {
            try {
                directory = Files.createDirectory(base.resolve("pellacor-" + pid + "-"
                        + System.nanoTime() + "-" + tries), ownerOnly);
            } catch (IOException refused) {
                if (!(refused instanceof FileAlreadyExistsException) || tries == 100) {
                    throw new IOException(base + " (" + origin + ") is not a directory this user"
                            + " can make a directory in (" + refused + "); " + FIX, refused);
                }
            }
        }
        File library = directory.resolve(System.mapLibraryName(NAME)).toFile();
        try {
            try (OutputStream out = new FileOutputStream(library)) {
                copy(bundled, out, Long.MAX_VALUE);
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
