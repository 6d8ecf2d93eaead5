package edu.tarvik.signature.bench;

import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * Named figures: every sample taken under a name ("name value" lines, as the plain C++ benchmark
 * prints them), and words about the run. A figure is the median of its samples; an expression
 * such as {@code java_sign_us / sign_us} divides and multiplies medians from left to right. A
 * figure's unit follows from its name: _us microseconds, _mbs MB/s, _per_s_ calls per second,
 * ir_ instructions, _mib MiB, _pct percent, _count a plain count; an expression is a plain
 * ratio.
 */
final class Figures {
    private final Map<String, List<Double>> samples = new LinkedHashMap<>();
    final Map<String, String> words = new LinkedHashMap<>();

    void add(String name, double value) {
        samples.computeIfAbsent(name, k -> new ArrayList<>()).add(value);
    }

    /**
     * Adds the "name value" lines of `text` and its "@name words" lines; other lines ('#'
     * comments) are left out.
     */
    Figures parse(String text) {
        for (String line : text.split("\n")) {
            String[] parts = line.trim().split("\\s+");
            if (line.startsWith("@")) {
                words.put(parts[0].substring(1), line.substring(parts[0].length()).trim());
            } else if (parts.length == 2 && !parts[0].startsWith("#")) {
                add(parts[0], Double.parseDouble(parts[1]));
            }
        }
        return this;
    }

    /** Every sample and word, as parse reads them. */
    String lines() {
        StringBuilder out = new StringBuilder();
        words.forEach((name, text) -> out.append('@').append(name).append(' ').append(text)
                .append('\n'));
        samples.forEach((name, values) -> values.forEach(
                v -> out.append(name).append(' ').append(format("%.8g", v)).append('\n')));
        return out.toString();
    }

    double median(String name) {
        List<Double> values = samples.get(name);
        if (values == null) {
            throw new IllegalStateException("no figure named " + name);
        }
        return median(values);
    }

    static double median(List<Double> values) {
        List<Double> sorted = new ArrayList<>(values);
        sorted.sort(null);
        int middle = sorted.size() / 2;
        return sorted.size() % 2 == 1 ? sorted.get(middle)
                : (sorted.get(middle - 1) + sorted.get(middle)) / 2;
    }

    private static String[] terms(String expression) {
        return expression.trim().split("\\s+");
    }

    boolean has(String expression) {
        String[] t = terms(expression);
        for (int i = 0; i < t.length; i += 2) {
            if (!samples.containsKey(t[i])) {
                return false;
            }
        }
        return true;
    }

    /**
     * The value of `expression`; a ratio "a / b" that was also taken round by round, as samples
     * named "a/b", is the median of those.
     */
    double value(String expression) {
        String exact = expression.replace(" ", "");
        if (samples.containsKey(exact)) {
            return median(exact);
        }
        String[] t = terms(expression);
        double value = median(t[0]);
        for (int i = 1; i + 1 < t.length; i += 2) {
            double next = median(t[i + 1]);
            value = t[i].equals("*") ? value * next : value / next;
        }
        return value;
    }

    /** The value of `expression` as the report shows it. */
    String show(String expression) {
        return show(expression, value(expression));
    }

    static String show(String expression, double v) {
        String name = expression.trim();
        if (name.contains(" ")) {
            return format("%.2f", v);
        } else if (name.endsWith("_us")) {
            return format("%.1f \u00b5s", v);
        } else if (name.endsWith("_mbs")) {
            return format("%.0f MB/s", v);
        } else if (name.contains("_per_s_")) {
            return format("%.0f /s", v);
        } else if (name.startsWith("ir_")) {
            return format("%,.0f", v);
        } else if (name.endsWith("_mib")) {
            return format("%.1f MiB", v);
        } else if (name.endsWith("_count")) {
            return format("%.0f", v);
        } else if (name.endsWith("_pct")) {
            return format("%.0f %%", v);
        }
        return format("%.2f", v);
    }

    private static final Pattern PLACE = Pattern.compile("\\{([^{}]+)\\}");

    /** `template` with every {word} or {expression} replaced by its words or shown value. */
    String fill(String template) {
        Matcher m = PLACE.matcher(template);
        StringBuilder out = new StringBuilder();
        while (m.find()) {
            String key = m.group(1);
            m.appendReplacement(out, Matcher.quoteReplacement(
                    words.containsKey(key) ? words.get(key) : show(key)));
        }
        return m.appendTail(out).toString();
    }

    /** Every figure's median as "name value" lines, for the next report to compare with. */
    String medians() {
        StringBuilder out = new StringBuilder();
        samples.keySet().stream().sorted().forEach(
                name -> out.append(name).append(' ').append(format("%.8g", median(name)))
                        .append('\n'));
        return out.toString();
    }

    static String format(String pattern, double value) {
        return String.format(Locale.ROOT, pattern, value);
    }
}
