package edu.tarvik.signature;

import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.ProviderException;
import java.util.LinkedHashSet;
import java.util.Set;

/**
 * The program the loader tests run in a child JVM. It initialises Pellacor, from the class path
 * ({@code load}) or from new class loaders over one jar ({@code loaders COUNT JAR}), and prints a
 * line for each attempt: {@code loaded PATH} with the library file that attempt mapped, or
 * {@code refused MESSAGE} with the UnsatisfiedLinkError's message. After each load a native call
 * must reach the library (without a key file, verify throws ProviderException). With
 * {@code sign} it then prints what verify answers for a wrong signature and what sign does, with
 * the key file in the working directory. With {@code twice} it tries a second time after a
 * refusal and prints the NoClassDefFoundError's causes.
 */
public final class LoaderProbe {
    private static final String CLASS = "edu.tarvik.signature.Pellacor";

    private LoaderProbe() {}

    public static void main(String[] args) throws Exception {
        if (args[0].equals("load")) {
            attempt(ClassLoader.getSystemClassLoader());
        } else if (args[0].equals("twice")) {
            attempt(ClassLoader.getSystemClassLoader());
            try {
                Class.forName(CLASS);
                System.out.println("initialised the second time");
            } catch (NoClassDefFoundError again) {
                StringBuilder causes = new StringBuilder("again " + again);
                for (Throwable cause = again.getCause(); cause != null; cause = cause.getCause()) {
                    causes.append(" | caused by ").append(cause);
                }
                System.out.println(causes);
            }
        } else if (args[0].equals("sign")) {
            attempt(ClassLoader.getSystemClassLoader());
            Class<?> pellacor = Class.forName(CLASS);
            byte[] message = {'m'};
            System.out.println("verify " + pellacor.getMethod("verify", byte[].class,
                    byte[].class).invoke(null, message, new byte[256]));
            try {
                pellacor.getMethod("sign", byte[].class).invoke(null, (Object) message);
                System.out.println("signed");
            } catch (InvocationTargetException thrown) {
                System.out.println("sign threw " + thrown.getCause());
            }
        } else {
            int count = Integer.parseInt(args[1]);
            URL jar = Path.of(args[2]).toUri().toURL();
            for (int i = 0; i < count; i++) {
                attempt(new URLClassLoader(new URL[] {jar}, ClassLoader.getPlatformClassLoader()));
            }
        }
    }

    private static void attempt(ClassLoader loader) throws Exception {
        Set<String> before = mappedLibraries();
        Class<?> pellacor;
        try {
            pellacor = Class.forName(CLASS, true, loader);
        } catch (UnsatisfiedLinkError refused) {
            System.out.println("refused " + refused.getMessage());
            return;
        }
        Method verify = pellacor.getMethod("verify", byte[].class, byte[].class);
        try {
            verify.invoke(null, new byte[1], new byte[1]);
        } catch (InvocationTargetException thrown) {
            if (!(thrown.getCause() instanceof ProviderException)) {
                throw thrown;
            }
        }
        Set<String> added = mappedLibraries();
        added.removeAll(before);
        System.out.println("loaded " + String.join(" ", added));
    }

    private static Set<String> mappedLibraries() throws Exception {
        Set<String> paths = new LinkedHashSet<>();
        for (String line : Files.readAllLines(Path.of("/proc/self/maps"))) {
            int slash = line.indexOf('/');
            if (slash >= 0 && line.contains("libPellacor")) {
                paths.add(line.substring(slash).replace(" (deleted)", ""));
            }
        }
        return paths;
    }
}
