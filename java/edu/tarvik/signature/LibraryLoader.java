package edu.tarvik.signature;

import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.HashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;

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
 * <p>The copy is extracted only under a directory that no other user can rename entries in: one
 * owned by this user or by root, and writable by nobody else unless it is owned by root and
 * sticky, as {@code /tmp} is; no directory above it may be writable by group or others unless it
 * is sticky. A relative directory is taken relative to the working directory, and a symbolic
 * link is judged by the directory it leads to. Anywhere else another user could
 * swap the fresh directory for one holding their own library between extraction and loading,
 * and their code would run in this JVM with its access to the key file.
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
    private static final String PLATFORMS = "native/platforms";
    private static final String HELD_ELSEWHERE = "already loaded in another classloader";
    private static final String FIX_DIRECTORY = "set -D" + EXTRACT_DIR_PROPERTY
            + "=DIR to a directory only you can write (owned by you, mode 0700 or 0755)";

    /** ELF machine numbers for the values of os.arch, and the names they are reported by. */
    private static final Map<String, Integer> MACHINE_OF_ARCH = new HashMap<>();
    private static final Map<Integer, String> MACHINE_NAMES = new HashMap<>();

    static {
        String[] arches = {"amd64", "x86_64", "aarch64", "arm64", "x86", "i386", "arm",
                           "ppc64le", "s390x", "riscv64"};
        int[] machineOfArch = {62, 62, 183, 183, 3, 3, 40, 21, 22, 243};
        for (int i = 0; i < arches.length; i++) {
            MACHINE_OF_ARCH.put(arches[i], machineOfArch[i]);
        }
        int[] machines = {62, 183, 3, 40, 21, 22, 243};
        String[] names = {"x86-64", "aarch64", "x86", "arm", "ppc64", "s390x", "riscv"};
        for (int i = 0; i < machines.length; i++) {
            MACHINE_NAMES.put(machines[i], names[i]);
        }
    }

    private static final int S_ISVTX = 01000;

    private LibraryLoader() {}

    /** Loads the library, or throws an error that says what was searched and what failed. */
    static void load() {
        try {
            System.loadLibrary(NAME);
        } catch (UnsatisfiedLinkError notInstalled) {
            String platform = platform();
            String libraryPath = System.getProperty("java.library.path");
            String fileName = System.mapLibraryName(NAME);
            Path found = findOnLibraryPath(libraryPath, fileName);
            String message = "cannot load the native library " + NAME + " for " + platform
                    + " (os.arch " + System.getProperty("os.arch") + "): "
                    + installedFailure(notInstalled.getMessage(), libraryPath, found,
                                       found == null ? null : elfHeader(found),
                                       System.getProperty("os.arch"));
            String resource = "native/" + platform + "/" + fileName;
            if (LibraryLoader.class.getResource(resource) == null) {
                String advice = heldByAnotherLoader(notInstalled.getMessage())
                        ? ". Only one class loader of a JVM can hold a native library (until"
                          + " that loader is garbage-collected): put pellacor.jar on the"
                          + " server's shared class path (for example Tomcat's lib directory),"
                          + " so that one class loader loads it for every application, rather"
                          + " than into each application"
                        : "";
                throw failure(message + ", and pellacor.jar carries no library for " + platform
                              + advice, notInstalled, null);
            }
            String musl = muslLibrary(mappedFiles());
            if (musl != null) {
                throw failure(message + ", and pellacor.jar carries libraries for glibc-based"
                              + " Linux only, while this JVM runs on musl libc (" + musl + "):"
                              + " build libPellacor.so from source on this system and put it on"
                              + " java.library.path, or run on a glibc-based system (such as a"
                              + " Debian- or Ubuntu-based image)", notInstalled, null);
            }
            String base = System.getProperty(EXTRACT_DIR_PROPERTY);
            String baseOrigin = EXTRACT_DIR_PROPERTY;
            if (base == null) {
                base = System.getProperty("java.io.tmpdir");
                baseOrigin = "java.io.tmpdir";
            }
            Path directory;
            try {
                directory = extractionBase(base, baseOrigin, currentUid());
            } catch (IOException | RuntimeException unsafe) {
                throw failure(message + ", and the copy in pellacor.jar was not extracted: "
                              + (unsafe instanceof IOException ? unsafe.getMessage() : unsafe),
                              notInstalled, unsafe);
            }
            try {
                extractAndLoad(resource, directory);
            } catch (IOException | RuntimeException | UnsatisfiedLinkError notExtracted) {
                throw failure(message + ", and the copy in pellacor.jar could not be loaded from"
                              + " a new directory under " + directory + " (the system property "
                              + EXTRACT_DIR_PROPERTY + " names another): " + notExtracted,
                              notInstalled, notExtracted);
            }
        }
    }

    /** The platform under which pellacor.jar carries a library, such as linux-x86_64. */
    static String platform() {
        List<String> table = new ArrayList<>();
        try (InputStream in = LibraryLoader.class.getResourceAsStream(PLATFORMS)) {
            if (in != null) {
                BufferedReader reader =
                        new BufferedReader(new InputStreamReader(in, StandardCharsets.UTF_8));
                for (String line = reader.readLine(); line != null; line = reader.readLine()) {
                    table.add(line);
                }
            }
        } catch (IOException unreadable) {
            // As if absent: the name below is then only used to say what is missing.
        }
        return platform(System.getProperty("os.name"), System.getProperty("os.arch"), table);
    }

    /**
     * The platform of the table's row whose os.arch column is {@code osArch} and whose name
     * begins with the operating system's; without one, the operating system and os.arch joined.
     */
    static String platform(String osName, String osArch, List<String> table) {
        String os = osName.toLowerCase(Locale.ROOT).replace(" ", "");
        for (String line : table) {
            String row = line.trim();
            if (row.isEmpty() || row.startsWith("#")) {
                continue;
            }
            String[] columns = row.split("\\s+");
            if (columns.length >= 2 && columns[1].equals(osArch)
                    && columns[0].startsWith(os + "-")) {
                return columns[0];
            }
        }
        return os + "-" + osArch;
    }

    /**
     * Why System.loadLibrary failed, from the JVM's message, the library file it found first on
     * the library path (null if none) and the first bytes of that file.
     */
    static String installedFailure(String jvmMessage, String libraryPath, Path found,
                                   byte[] header, String osArch) {
        String searched = "java.library.path (" + libraryPath + ")";
        if (found == null) {
            return "it is not in " + searched;
        }
        if (heldByAnotherLoader(jvmMessage)) {
            return found + ", found on " + searched + ", is already loaded by another class"
                    + " loader of this JVM";
        }
        String wrongFile = wrongArchitecture(header, osArch);
        if (wrongFile != null) {
            return found + ", found on " + searched + ", " + wrongFile;
        }
        String text = String.valueOf(jvmMessage);
        if (text.contains("version `") && text.contains("not found")) {
            return found + ", found on " + searched + ", needs a newer C library than this"
                    + " system has: " + text;
        }
        return found + ", found on " + searched + ", could not be loaded: " + text;
    }

    private static boolean heldByAnotherLoader(String jvmMessage) {
        return jvmMessage != null && jvmMessage.contains(HELD_ELSEWHERE);
    }

    /**
     * What is wrong with a library file whose first bytes are {@code header} for a JVM on
     * {@code osArch}, or null if nothing is seen (or os.arch is one this table does not know).
     */
    static String wrongArchitecture(byte[] header, String osArch) {
        if (header == null) {
            return null;
        }
        if (header.length < 20 || header[0] != 0x7f || header[1] != 'E' || header[2] != 'L'
                || header[3] != 'F') {
            return "is not an ELF shared library";
        }
        Integer expected = MACHINE_OF_ARCH.get(osArch);
        if (expected == null) {
            return null;
        }
        boolean bigEndian = header[5] == 2;
        int machine = bigEndian ? (header[18] & 0xff) << 8 | (header[19] & 0xff)
                                : (header[19] & 0xff) << 8 | (header[18] & 0xff);
        boolean is64 = header[4] == 2;
        boolean wants64 = !(expected == 3 || expected == 40);
        if (machine == expected && is64 == wants64) {
            return null;
        }
        String built = MACHINE_NAMES.getOrDefault(machine, "ELF machine " + machine);
        return "is built for " + built + (is64 ? " (64-bit)" : " (32-bit)")
                + ", not for this JVM's " + osArch;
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
     * {@code origin}, when no user but this one ({@code uid}) and root can rename entries in it.
     *
     * @throws IOException saying which rule the directory breaks and how to fix it
     */
    static Path extractionBase(String configured, String origin, int uid) throws IOException {
        Path given = Paths.get(configured).toAbsolutePath();
        Path real;
        try {
            real = given.toRealPath();
        } catch (IOException missing) {
            throw new IOException(given + " (" + origin + ") cannot be used: " + missing
                                  + "; " + FIX_DIRECTORY, missing);
        }
        String named = real.equals(given) ? real + " (" + origin + ")"
                : real + ", the directory that " + given + " (" + origin + ") leads to";
        if (!Files.isDirectory(real)) {
            throw new IOException(named + " is not a directory; " + FIX_DIRECTORY);
        }
        int owner = (Integer) Files.getAttribute(real, "unix:uid", LinkOption.NOFOLLOW_LINKS);
        int mode = (Integer) Files.getAttribute(real, "unix:mode", LinkOption.NOFOLLOW_LINKS);
        String broken = unsafeBecause(owner, mode, uid);
        if (broken != null) {
            throw new IOException("refused to extract under " + named + ": " + broken
                                  + ", so another user could put their own library in place of"
                                  + " the extracted one before it is loaded; " + FIX_DIRECTORY);
        }
        // A directory above that others may rename entries in would let them move the whole
        // base aside. Only the mode is judged there: the owners of the directories above are
        // the administrator's choice, and in a user namespace often show as an unmapped uid.
        for (Path above = real.getParent(); above != null; above = above.getParent()) {
            int aboveMode = (Integer) Files.getAttribute(above, "unix:mode");
            if ((aboveMode & 022) != 0 && (aboveMode & S_ISVTX) == 0) {
                throw new IOException(String.format("refused to extract under %s: the directory"
                        + " %s above it is writable by group or others (mode %04o) and not"
                        + " sticky, so another user could move %s aside and put their own"
                        + " directory and library in its place; %s", named, above,
                        aboveMode & 07777, real, FIX_DIRECTORY));
            }
        }
        return real;
    }

    /**
     * Which rule a directory with this owner and mode breaks for a process of user {@code uid},
     * or null if it keeps them: owned by that user or root, and writable by group or others only
     * if owned by root and sticky.
     */
    static String unsafeBecause(int owner, int mode, int uid) {
        if (owner != uid && owner != 0) {
            return "it is owned by uid " + owner + ", neither this user (uid " + uid
                    + ") nor root";
        }
        boolean group = (mode & 020) != 0;
        boolean others = (mode & 002) != 0;
        if (!group && !others) {
            return null;
        }
        boolean sticky = (mode & S_ISVTX) != 0;
        if (owner == 0 && sticky) {
            return null;
        }
        String writers = group && others ? "group and others" : group ? "its group" : "others";
        return String.format("it is writable by %s (mode %04o) and %s", writers, mode & 07777,
                             sticky ? "sticky but not owned by root" : "not sticky");
    }

    private static void extractAndLoad(String resource, Path base) throws IOException {
        // Nobody but this user and root can rename entries of `base` (extractionBase), so the new
        // directory stays the one made here, and as it is 0700 only this user can put anything
        // in it: the file loaded by path below is the one written, without a check afterwards
        // (which would come too late anyway, as loading runs the library's initialisers).
        Path directory = Files.createTempDirectory(base, "pellacor-",
                PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
        File library = directory.resolve(System.mapLibraryName(NAME)).toFile();
        try (InputStream bundled = LibraryLoader.class.getResourceAsStream(resource)) {
            Files.copy(bundled, library.toPath());  // a new file: fails if anything is there
            System.load(library.getPath());
        } finally {
            library.delete();
            directory.toFile().delete();
        }
    }

    /** The effective uid of this process. */
    private static int currentUid() throws IOException {
        for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
            if (line.startsWith("Uid:")) {
                return Integer.parseInt(line.substring(4).trim().split("\\s+")[1]);
            }
        }
        throw new IOException("/proc/self/status names no uid");
    }

    private static Path findOnLibraryPath(String libraryPath, String fileName) {
        if (libraryPath == null) {
            return null;
        }
        for (String dir : libraryPath.split(File.pathSeparator)) {
            if (dir.isEmpty()) {
                continue;
            }
            Path candidate = Paths.get(dir, fileName);
            if (Files.exists(candidate)) {
                return candidate;
            }
        }
        return null;
    }

    private static byte[] elfHeader(Path file) {
        try (InputStream in = Files.newInputStream(file)) {
            byte[] header = new byte[20];
            int length = 0;
            for (int n; length < header.length
                    && (n = in.read(header, length, header.length - length)) > 0; ) {
                length += n;
            }
            return length == header.length ? header : Arrays.copyOf(header, length);
        } catch (IOException unreadable) {
            return null;
        }
    }

    private static List<String> mappedFiles() {
        try {
            return Files.readAllLines(Paths.get("/proc/self/maps"), StandardCharsets.ISO_8859_1);
        } catch (IOException unreadable) {
            return Collections.emptyList();  // no evidence of musl: go on as on glibc
        }
    }

    private static UnsatisfiedLinkError failure(String message, Throwable notInstalled,
                                                Throwable cause) {
        UnsatisfiedLinkError error = new UnsatisfiedLinkError(message);
        error.initCause(cause);
        error.addSuppressed(notInstalled);
        return error;
    }
}
