package edu.tarvik.signature.bench;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * Measures the library from Java beside the same functions and their floor in plain C++ and
 * beside the JDK's own signature schemes, judges every figure against its goal and against the
 * previous report, and writes the Markdown report and its chart's data.
 *
 * <p>Usage: PellacorBench NATIVE-BENCH NATIVE-FIGURES PREVIOUS-FIGURES REPORT.md THREADS.dat,
 * run in a directory holding esig2046.dat. NATIVE-FIGURES is what the plain C++ benchmark
 * printed (steps, large, threads and callgrind's counts); PREVIOUS-FIGURES the figures of the
 * previous report, as "name value" lines.
 */
public final class PellacorBench {
    private PellacorBench() {}

    public static void main(String[] args) throws Exception {
        if (args.length != 5) {
            throw new IllegalArgumentException("usage: PellacorBench NATIVE-BENCH NATIVE-FIGURES"
                    + " PREVIOUS-FIGURES REPORT.md THREADS.dat");
        }
        Path previousPath = Path.of(args[2]);
        NativeFigures plain = NativeFigures.read(Path.of(args[1]));
        NativeFigures previous = NativeFigures.read(previousPath);

        Figures figures = new Measure(Path.of(args[0])).all(plain, threadCounts());

        List<Goals.Row> goals = Goals.goals(figures);
        List<Goals.Row> againstPrevious = Goals.againstPrevious(figures, previous);
        String report = Report.markdown(figures, goals, againstPrevious,
                firstComment(previousPath));
        Files.writeString(Path.of(args[3]), report);
        Files.writeString(Path.of(args[4]), Report.threadsData(figures));
        System.out.print(report);
        System.out.println(Goals.allMet(goals) && Goals.allMet(againstPrevious)
                ? "\nall goals met" : "\nsome goals missed");
    }

    /** 2, 4, 8, ... below the number of cores, then all cores. */
    static List<Integer> threadCounts() {
        int cores = Runtime.getRuntime().availableProcessors();
        List<Integer> counts = new ArrayList<>();
        for (int t = 2; t < cores; t *= 2) {
            counts.add(t);
        }
        counts.add(Math.max(2, cores));
        return counts;
    }

    /** The comment lines at the top of the previous figures, which say where they come from. */
    private static String firstComment(Path path) throws java.io.IOException {
        StringBuilder text = new StringBuilder();
        for (String line : Files.readAllLines(path)) {
            if (!line.startsWith("#")) {
                break;
            }
            text.append(text.length() == 0 ? "" : "\n").append(line.replaceFirst("^#\\s?", ""));
        }
        return text.toString();
    }
}
