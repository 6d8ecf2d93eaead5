package edu.tarvik.signature;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;

/**
 * Runs {@link LoaderProbe} in a child JVM of the JDK that runs the tests, so that each case gets
 * a fresh JVM with its own library path, temporary directory and user. The jars it needs are
 * copied into a directory every user may read, for children that run as another user.
 */
final class ChildJvm {
    /** pellacor.jar as built: the classes, the platform table and this platform's library. */
    static final Path FULL_JAR = codeSource(LibraryLoader.class);
    /** The classes alone, like the jar of a distribution that installs the library. */
    static final Path CLASSES_JAR = Path.of(System.getProperty("pellacor.classesJar"));
    /** libPellacor.so as built. */
    static final Path LIBRARY = Path.of(System.getProperty("pellacor.library"));

    /** Whether the tests run as root. */
    static final boolean AS_ROOT = uid() == 0;

    private static final Path PROBE_JAR = codeSource(LoaderProbe.class);
    static final String JAVA = Path.of(System.getProperty("java.home"), "bin", "java")
            .toString();

    private ChildJvm() {}

    /** The lines a child printed; it must exit 0 and print no JVM warning. */
    static List<String> run(List<String> prefix, Path workDir, Path jar, List<String> options,
                            String... probeArguments) throws IOException, InterruptedException {
        List<String> command = new ArrayList<>(prefix);
        command.addAll(command(workDir, jar, options, probeArguments));
        // The output goes to a file, so that a child that hangs is seen by the time limit (a
        // read of its pipe would wait as long as the child).
        Path log = Files.createTempFile(workDir.getParent(), "child", ".log");
        Process process = new ProcessBuilder(command).directory(workDir.toFile())
                .redirectErrorStream(true).redirectOutput(log.toFile()).start();
        boolean exited;
        try {
            exited = process.waitFor(120, TimeUnit.SECONDS);
        } finally {
            process.destroyForcibly();
        }
        String output = Files.readString(log, StandardCharsets.UTF_8);
        Files.delete(log);
        assertTrue(exited, "the child JVM hung: " + command + "\n" + output);
        assertEquals(0, process.exitValue(), command + " failed: " + output);
        assertFalse(output.toLowerCase().contains("warning"), "the child JVM warned: " + output);
        return output.lines().toList();
    }

    /** The java command line of a child, after the jars are copied beside `workDir`. */
    static List<String> command(Path workDir, Path jar, List<String> options,
                                String... probeArguments) throws IOException {
        Path shared = Files.createDirectories(workDir.getParent().resolve("jars"));
        Path probe = copyOnce(PROBE_JAR, shared.resolve("probe.jar"));
        Path pellacor = copyOnce(jar, shared.resolve(jar.getFileName()));
        List<String> command = new ArrayList<>(java.util.Arrays.asList(JAVA, "-Xcheck:jni"));
        command.addAll(nativeAccess());
        command.addAll(options);
        command.addAll(java.util.Arrays.asList("-cp", probe + ":" + pellacor,
                                               LoaderProbe.class.getName()));
        command.addAll(java.util.Arrays.asList(probeArguments));
        return command;
    }

    /** The native access the test's own JVM was given for the class path, for its children. */
    static List<String> nativeAccess() {
        List<String> options = new ArrayList<>();
        for (String option : System.getProperty("pellacor.nativeAccess", "").split(" ")) {
            if (!option.isEmpty()) {
                options.add(option);
            }
        }
        return options;
    }

    /** The one line of a single attempt. */
    static String single(List<String> lines) {
        assertEquals(1, lines.size(), "expected one line: " + lines);
        return lines.get(0);
    }

    /** A new directory under /tmp that every user may enter; removed by {@link #remove}. */
    static Path scratch() throws IOException {
        Path dir = Files.createTempDirectory(Path.of("/tmp"), "pellacor-loader-test");
        Files.setAttribute(dir, "unix:mode", 0755);
        return dir;
    }

    static void remove(Path dir) throws IOException {
        if (dir == null || !Files.exists(dir, java.nio.file.LinkOption.NOFOLLOW_LINKS)) {
            return;
        }
        try (var walk = Files.walk(dir)) {
            for (Path p : walk.sorted(java.util.Comparator.reverseOrder()).toList()) {
                Files.delete(p);
            }
        }
    }

    private static Path copyOnce(Path from, Path to) throws IOException {
        if (!Files.exists(to)) {
            Files.copy(from, to);
            Files.setAttribute(to, "unix:mode", 0644);
        }
        return to;
    }

    private static int uid() {
        try {
            return (Integer) Files.getAttribute(Path.of("/proc/self"), "unix:uid");
        } catch (IOException e) {
            throw new IllegalStateException(e);
        }
    }

    private static Path codeSource(Class<?> type) {
        try {
            return Path.of(type.getProtectionDomain().getCodeSource().getLocation().toURI());
        } catch (java.net.URISyntaxException e) {
            throw new IllegalStateException(e);
        }
    }
}
