package edu.tarvik.signature;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.params.provider.Arguments.arguments;

import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The loader's decisions from what it reads: the platform from the jar's table, musl from the
 * process's mappings, the directory rules from an owner and a mode, a namespace's owners from its
 * uid map, noexec from the mounts, and a library's version from its file. What a real JVM does with
 * them is in the tests that start child JVMs.
 */
class LoadDecisionTest {
    private static final String GLIBC = "7f3c1a2b3000-7f3c1a2d9000 r--p 00000000 fe:00 332835"
            + "                     /usr/lib/x86_64-linux-gnu/libc.so.6";

    /** A line of /proc/self/maps that maps `path`. */
    private static String mapping(String path) {
        return "7f0b5c000000-7f0b5c014000 r-xp 00000000 08:01 1201                  " + path;
    }

    static Stream<Arguments> mappings() {
        String vdso = "7ffd1e5f4000-7ffd1e5f6000 r-xp 00000000 00:00 0   [vdso]";
        return Stream.of(
                arguments("Alpine on x86-64", List.of(mapping("/usr/bin/java"),
                        mapping("/lib/ld-musl-x86_64.so.1"), vdso), "/lib/ld-musl-x86_64.so.1"),
                arguments("Alpine on aarch64", List.of(mapping("/lib/ld-musl-aarch64.so.1")),
                          "/lib/ld-musl-aarch64.so.1"),
                arguments("musl's libc under its own name",
                          List.of(mapping("/usr/lib/libc.musl-x86_64.so.1")),
                          "/usr/lib/libc.musl-x86_64.so.1"),
                arguments("Debian (glibc)", List.of(GLIBC,
                        mapping("/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2")), null),
                arguments("glibc, with musl only in a directory's name",
                          List.of(GLIBC, mapping("/opt/ld-musl-tools/lib/libz.so.1")), null),
                arguments("no file mapped", List.of(vdso, ""), null));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("mappings")
    void muslIsSeenFromTheMappedCLibrary(String system, List<String> maps, String expected) {
        assertEquals(expected, LibraryLoader.muslLibrary(maps));
    }

    @Test
    void thisGlibcJvmIsNotTakenForMusl() throws IOException {
        List<String> maps = Files.readAllLines(Path.of("/proc/self/maps"));
        assertTrue(maps.stream().anyMatch(line -> line.endsWith("/libc.so.6")), "not glibc?");
        assertNull(LibraryLoader.muslLibrary(maps));
    }

    /** The jar's own table, as the loader reads it. */
    private static List<String> carriedTable() throws IOException {
        try (InputStream in = LibraryLoader.class.getResourceAsStream("native/platforms")) {
            assertNotNull(in, "pellacor.jar carries no native/platforms");
            return new String(in.readAllBytes(), StandardCharsets.UTF_8).lines().toList();
        }
    }

    static Stream<Arguments> platforms() throws IOException {
        List<String> carried = carriedTable();
        List<String> crafted = List.of("# linux-fake fake is only a comment", "", "#",
                "   linux-x86_64\tamd64   amd64 x86_64-linux-gnu -", "windows-x86_64 amd64",
                "linux-ppc64le ppc64le ppc64el powerpc64le-linux-gnu cmake/ppc64le.cmake",
                "linux-s390x\ts390x\ts390x\ts390x-linux-gnu\tcmake/s390x.cmake",
                "linux-onlyname", "linux-riscv64 riscv64", "linux-i386 i386,x86 i386",
                "linux-x32 x86_64x32,x32");
        return Stream.of(
                arguments("Linux", "amd64", carried, "linux-x86_64"),
                arguments("Linux", "aarch64", carried, "linux-aarch64"),
                arguments("Linux", "arm", carried, "linux-armhf"),
                arguments("Linux", "i386", carried, "linux-i386"),
                arguments("Linux", "x86", carried, "linux-i386"),
                arguments("Linux", "sparcv9", carried, "linux-sparcv9"),
                arguments("Mac OS X", "aarch64", carried, "macosx-aarch64"),
                arguments("Linux", "amd64", crafted, "linux-x86_64"),
                arguments("Linux", "ppc64le", crafted, "linux-ppc64le"),
                arguments("Linux", "s390x", crafted, "linux-s390x"),
                arguments("Linux", "riscv64", crafted, "linux-riscv64"),
                arguments("Linux", "fake", crafted, "linux-fake"),
                arguments("Linux", "x86", crafted, "linux-i386"),
                arguments("Linux", "i386", crafted, "linux-i386"),
                arguments("Linux", "x32", crafted, "linux-x32"),
                arguments("Linux", "86", crafted, "linux-86"),
                arguments("Windows 11", "amd64", crafted, "windows11-x86_64"),
                arguments("Linux", "amd64", List.of(), "linux-x86_64"),
                arguments("Linux", "aarch64", List.of(), "linux-aarch64"));
    }

    @ParameterizedTest(name = "{0} {1} -> {3}")
    @MethodSource("platforms")
    void thePlatformComesFromTheTable(String osName, String osArch, List<String> table,
                                      String expected) {
        assertEquals(expected, LibraryLoader.platform(osName, osArch, table));
    }

    static Stream<Arguments> directories() {
        return Stream.of(
                arguments(1000, "0700", 1000, false, null),
                arguments(1000, "0755", 1000, false, null),
                arguments(0, "0755", 1000, false, null),
                arguments(0, "0555", 1000, false, null),
                arguments(0, "1777", 1000, false, null),
                arguments(0, "1777", 0, false, null),
                arguments(65534, "0700", 1000, false,
                          "is owned by uid 65534 (mode 0700), neither root nor this user"
                          + " (uid 1000)"),
                arguments(65534, "1777", 0, false,
                          "is owned by uid 65534 (mode 1777), neither root nor this user (uid 0)"),
                arguments(65534, "0755", 0, true, "is owned by uid 65534 (mode 0755), neither"
                          + " root nor this user (uid 0): the overflow uid, which this user"
                          + " namespace shows for any owner outside it, root or another user"
                          + " alike, so it counts as another user's"),
                arguments(1000, "0777", 1000, false,
                          "is writable by group and others (mode 0777) and not sticky"),
                arguments(0, "0777", 1000, false,
                          "is writable by group and others (mode 0777) and not sticky"),
                arguments(1000, "1777", 1000, false,
                          "is writable by group and others (mode 1777) and sticky but not root's"),
                arguments(1000, "0770", 1000, false, "is writable by its group or by a user or"
                          + " group named in its access control list (mode 0770) and not sticky"),
                arguments(0, "0775", 1000, false, "is writable by its group or by a user or"
                          + " group named in its access control list (mode 0775) and not sticky"),
                arguments(1000, "1707", 1000, false,
                          "is writable by others (mode 1707) and sticky but not root's"));
    }

    @ParameterizedTest(name = "owner {0}, mode {1}, uid {2}, owner outside the namespace {3}")
    @MethodSource("directories")
    void aDirectoryIsJudgedByOwnerAndMode(int owner, String mode, int uid, boolean outside,
                                          String broken) {
        assertEquals(broken,
                     LibraryLoader.unsafeBecause(owner, Integer.parseInt(mode, 8), uid, outside));
    }

    static Stream<Arguments> uidMaps() {
        java.util.List<String> rootOnly = java.util.Arrays.asList(
                "         0       4243          1");
        java.util.List<String> below = java.util.Arrays.asList("0 0 1000", "65000 300000 534");
        java.util.List<String> whole = java.util.Arrays.asList("0 0 4294967295");
        return Stream.of(
                arguments("root of a namespace of its own", 0, rootOnly, false),
                arguments("the first uid past the range", 1, rootOnly, true),
                arguments("the overflow uid there", 65534, rootOnly, true),
                arguments("the last uid of the first range", 999, below, false),
                arguments("the first past it", 1000, below, true),
                arguments("the first of the second range", 65000, below, false),
                arguments("the overflow uid, just past the second range's end", 65534, below,
                          true),
                arguments("the overflow uid where every uid is mapped", 65534, whole, false),
                arguments("no map at all", 0, java.util.Collections.<String>emptyList(), true));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("uidMaps")
    void anOwnerIsOutsideTheNamespaceUnlessARangeHoldsIt(String name, int owner,
                                                         List<String> uidMap, boolean outside) {
        assertEquals(outside, LibraryLoader.outsideNamespace(owner, uidMap));
    }

    static Stream<Arguments> mounts() {
        String root = "22 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw";
        String tmp = "30 22 0:26 / /tmp rw,nosuid,nodev,noexec shared:9 - tmpfs tmpfs rw";
        String over = "40 30 0:27 / /tmp rw,nosuid,nodev shared:10 - tmpfs tmpfs rw";
        String spaced = "41 22 0:28 / /srv/my\\040dir rw,noexec - tmpfs tmpfs rw";
        String longer = "42 22 0:29 / /tmpx rw,noexec - tmpfs tmpfs rw";
        return Stream.of(
                arguments("/tmp mounted noexec", "/tmp/app", java.util.Arrays.asList(root, tmp),
                          true),
                arguments("the mount point itself", "/tmp", java.util.Arrays.asList(root, tmp),
                          true),
                arguments("outside it", "/var/tmp", java.util.Arrays.asList(root, tmp), false),
                arguments("a later mount over it, without noexec", "/tmp/app",
                          java.util.Arrays.asList(root, tmp, over), false),
                arguments("a name that only begins like a mount point", "/tmp/app",
                          java.util.Arrays.asList(root, longer), false),
                arguments("a mount point with an escaped space", "/srv/my dir/x",
                          java.util.Arrays.asList(root, spaced), true),
                arguments("noexec only in the superblock's options", "/data",
                          java.util.Arrays.asList(root.replace("ext4 /dev/vda1 rw",
                          "ext4 /dev/vda1 rw,noexec")), false));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("mounts")
    void noexecIsReadFromTheMountThatHoldsTheDirectory(String name, String directory,
                                                       List<String> mountinfo, boolean noexec) {
        assertEquals(noexec, LibraryLoader.mountedNoexec(java.nio.file.Paths.get(directory),
                                                         mountinfo));
    }

    @Test
    void theLibraryAsBuiltCarriesTheJarsVersion() throws IOException {
        String jarVersion;
        try (java.util.zip.ZipFile jar = new java.util.zip.ZipFile(ChildJvm.FULL_JAR.toFile())) {
            jarVersion = LibraryLoader.jarVersion(jar);
        }
        assertNotNull(jarVersion, "pellacor.jar names no version");
        assertEquals(jarVersion, LibraryLoader.libraryVersion(ChildJvm.LIBRARY.toString()));
        assertNull(LibraryLoader.libraryVersion("/proc/self/cmdline"));
        assertNull(LibraryLoader.libraryVersion("/nonexistent/libPellacor.so"));
    }

    static Stream<Arguments> names() {
        return Stream.of(arguments("pellacor-12-345-6789-1", true),
                         arguments("pellacor-1-2-3-100", true),
                         arguments("pellacor-1-2-3", false),
                         arguments("pellacor-1-2-3-4-5", false),
                         arguments("pellacor-1-2--3-4", false),
                         arguments("pellacor-1-2-3-4-", false),
                         arguments("pellacor--1-2-3-4", false),
                         arguments("pellacor-1-2-3-x", false),
                         arguments("pellacor-loader-test123", false),
                         arguments("pellacor.lock", false),
                         arguments("other-1-2-3-4", false));
    }

    @ParameterizedTest(name = "{0}: {1}")
    @MethodSource("names")
    void onlyALoadersNameIsTakenForOne(String name, boolean taken) {
        assertEquals(taken, LibraryLoader.isExtractionName(name));
    }
}
