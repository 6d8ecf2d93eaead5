package edu.tarvik.signature.bench;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * Measures the library from Java beside the same functions in plain C++ and the JDK's own
 * signature schemes; then, apart, judges every figure against the goals table and writes the
 * report.
 *
 * <p>{@code measure NATIVE-BENCH FIGURES}, run in a directory holding esig2046.dat, adds what it
 * measures to FIGURES (where the plain C++ benchmark's own lines already are). {@code report
 * FIGURES GOALS.md TEMPLATE.md PREVIOUS.txt REPORT.md THREADS.dat} judges them and writes the
 * report; PREVIOUS.txt holds the previous report's figures, compared with and then replaced by
 * this run's.
 */
public final class PellacorBench {
    private PellacorBench() {}

    public static void main(String[] args) throws Exception {
        if (args.length == 3 && args[0].equals("measure")) {
            Figures f = new Figures();
            Measure.measure(f, Path.of(args[1]), Measure.threadCounts());
            Files.writeString(Path.of(args[2]), f.lines(), StandardOpenOption.CREATE,
                    StandardOpenOption.APPEND);
        } else if (args.length == 7 && args[0].equals("report")) {
            report(args);
        } else {
            throw new IllegalArgumentException("usage: PellacorBench measure NATIVE-BENCH FIGURES"
                    + " | report FIGURES GOALS.md TEMPLATE.md PREVIOUS.txt REPORT.md THREADS.dat");
        }
    }

    /**
     * Judges the figures against the goals and the previous report's figures, writes the
     * report from its template, the chart's data, and this report's figures over the previous.
     */
    static void report(String[] args) throws Exception {
        Figures f = new Figures().parse(Files.readString(Path.of(args[1])));
        Figures before = new Figures().parse(Files.readString(Path.of(args[4])));
        List<Integer> counts = Measure.threadCounts();
        String doc = Files.readString(Path.of(args[2]));
        List<String[]> goalRows = expand(table(doc, 5), counts);
        List<String[]> previousRows = expand(table(doc, 3), counts);
        StringBuilder goals = new StringBuilder("| measure | this | against | ratio | goal |  |\n"
                + "|---|---|---|---|---|---|\n");
        boolean allMet = true;
        double threadGoal = Double.NaN;
        for (String[] row : goalRows) {
            double ratio = f.value(row[1] + (row[2].isEmpty() ? "" : " / " + row[2]));
            boolean met = meets(ratio, row[3]);
            allMet &= met;
            if (row[1].startsWith("java_sign_per_s_")) {
                threadGoal = Double.parseDouble(row[3].replaceAll("[^0-9.]", ""));
            }
            goals.append(line(f.fill(row[0]), f.show(row[1]),
                    row[2].isEmpty() ? "" : f.show(row[2]), Figures.format("%.2f", ratio),
                    pretty(row[3]), met));
        }
        goals.append(allMet ? "\nEvery goal is met.\n" : "\nSome goals are missed.\n");

        StringBuilder previous = new StringBuilder(comment(Files.readString(Path.of(args[4])))
                + " Figures are compared at the precision shown.\n\n"
                + "| figure | now | before | now \u00f7 before | goal |  |\n"
                + "|---|---|---|---|---|---|\n");
        StringBuilder shown = new StringBuilder();
        boolean noneWorse = true;
        for (String[] row : previousRows) {
            String exact = row[1].replace(" ", "");
            boolean higher = row[2].equals("higher");
            if (!exact.equals(row[1]) && !f.has(exact)) {
                shown.append(exact).append(' ')
                        .append(Figures.format("%.8g", f.value(row[1]))).append('\n');
            }
            if (!before.has(exact) && !before.has(row[1])) {
                continue;
            }
            double now = f.value(row[1]);
            double then = before.has(exact) ? before.median(exact) : before.value(row[1]);
            String nowShown = Figures.show(row[1], now);
            String thenShown = Figures.show(row[1], then);
            boolean met = nowShown.equals(thenShown) || (higher ? now >= then : now <= then);
            noneWorse &= met;
            previous.append(line(f.fill(row[0]), nowShown, thenShown,
                    Figures.format("%.2f", now / then), higher ? "\u2265 before" : "\u2264 before",
                    met));
        }
        previous.append(noneWorse ? "\nNo figure is worse.\n" : "\nSome figures are worse.\n");

        f.words.put("goals", goals.toString().trim());
        f.words.put("previous", previous.toString().trim());
        String report = f.fill(Files.readString(Path.of(args[3])));
        Files.writeString(Path.of(args[5]), report);
        Files.writeString(Path.of(args[4]), "# The figures of docs/benchmarks.md of "
                + f.words.get("date") + ", measured at commit " + f.words.get("commit") + " on "
                + f.words.get("cpu") + ", " + f.words.get("cores") + " cores, "
                + f.words.get("jvm") + ":\n# the medians, then the ratios the report shows.\n"
                + f.medians() + shown);
        Files.writeString(Path.of(args[6]), threadsData(f, counts, threadGoal));
        System.out.println(allMet && noneWorse ? "all goals met" : "some goals missed");
    }

    // ---- judging and writing ----------------------------------------------------------------

    /** The rows of the first Markdown table in `doc` with `columns` columns, header left out. */
    static List<String[]> table(String doc, int columns) {
        List<String[]> rows = new ArrayList<>();
        for (String line : (doc + "\n.").split("\n")) {
            String[] cells = line.trim().split("\\|", -1);
            if (line.trim().startsWith("|") && cells.length == columns + 2) {
                rows.add(Arrays.stream(cells, 1, columns + 1).map(String::trim)
                        .toArray(String[]::new));
            } else if (rows.size() > 2) {
                return rows.subList(2, rows.size()); // after the header and its rule
            } else {
                rows.clear();
            }
        }
        throw new IllegalArgumentException("no table of " + columns + " columns");
    }

    /** A row naming {t} once for each thread count, {cores} with the number of cores. */
    static List<String[]> expand(List<String[]> rows, List<Integer> counts) {
        String cores = Integer.toString(Runtime.getRuntime().availableProcessors());
        List<String[]> out = new ArrayList<>();
        for (String[] row : rows) {
            boolean perCount = String.join("|", row).contains("{t}");
            for (int t : perCount ? counts : List.of(0)) {
                out.add(Arrays.stream(row).map(cell -> cell.replace("{t}", Integer.toString(t))
                        .replace("{cores}", cores)).toArray(String[]::new));
            }
        }
        return out;
    }

    static boolean meets(double value, String goal) {
        double bound = Double.parseDouble(goal.replaceAll("[^0-9.]", ""));
        if (goal.startsWith("<=")) {
            return value <= bound;
        } else if (goal.startsWith(">=")) {
            return value >= bound;
        } else if (goal.startsWith("<")) {
            return value < bound;
        } else if (goal.startsWith(">")) {
            return value > bound;
        }
        throw new IllegalArgumentException("a goal is <=, >=, < or > a number: " + goal);
    }

    static String pretty(String goal) {
        return goal.replace("<=", "\u2264").replace(">=", "\u2265");
    }

    static String line(String figure, String now, String reference, String ratio, String goal,
            boolean met) {
        return "| " + String.join(" | ", figure, now, reference, ratio, goal,
                met ? "met" : "**missed**") + " |\n";
    }

    /** The comment lines at the top of a figures file, which say where they come from. */
    static String comment(String text) {
        StringBuilder out = new StringBuilder();
        for (String line : text.split("\n")) {
            if (!line.startsWith("#")) {
                break;
            }
            out.append(out.length() == 0 ? "" : "\n").append(line.replaceFirst("^#\\s?", ""));
        }
        return out.toString();
    }

    /**
     * The chart's data: threads, signatures per second, linear from one thread, the machine's
     * ceiling and the goal's share of it, all from one thread's rate.
     */
    static String threadsData(Figures f, List<Integer> counts, double goal) {
        double base = f.median("java_sign_per_s_1");
        StringBuilder data = new StringBuilder(
                "# threads signatures_per_second linear machine_ceiling goal\n");
        data.append(Figures.format("1 %.1f", base)).append(Figures.format(" %.1f", base))
                .append(Figures.format(" %.1f", base)).append(Figures.format(" %.1f\n", goal * base));
        for (int t : counts) {
            double ceiling = f.median("java_ceiling_" + t) * base;
            data.append(t).append(Figures.format(" %.1f", f.median("java_sign_per_s_" + t)))
                    .append(Figures.format(" %.1f", base * t))
                    .append(Figures.format(" %.1f", ceiling))
                    .append(Figures.format(" %.1f\n", goal * ceiling));
        }
        return data.toString();
    }
}
