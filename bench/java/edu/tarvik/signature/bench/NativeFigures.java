package edu.tarvik.signature.bench;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * Named figures in the "name value" lines that the plain C++ benchmark prints and that the
 * baseline file holds; lines starting with '#' are comments.
 */
record NativeFigures(Map<String, Double> values) {
    NativeFigures {
        values = Map.copyOf(values);
    }

    static NativeFigures parse(String text) {
        Map<String, Double> values = new LinkedHashMap<>();
        for (String line : text.split("\n")) {
            String[] parts = line.trim().split("\\s+");
            if (parts.length == 2 && !parts[0].startsWith("#")) {
                values.put(parts[0], Double.parseDouble(parts[1]));
            }
        }
        return new NativeFigures(values);
    }

    static NativeFigures read(Path path) throws IOException {
        return parse(Files.readString(path));
    }

    /** Runs the plain C++ benchmark with `arguments` and parses what it prints. */
    static NativeFigures run(Path program, String... arguments)
            throws IOException, InterruptedException {
        List<String> command = new ArrayList<>(List.of(program.toString()));
        command.addAll(List.of(arguments));
        Process process = new ProcessBuilder(command).redirectErrorStream(true).start();
        String output = new String(process.getInputStream().readAllBytes(),
                StandardCharsets.UTF_8);
        if (process.waitFor() != 0) {
            throw new IllegalStateException(command + " failed: " + output);
        }
        return parse(output);
    }

    double get(String name) {
        Double value = values.get(name);
        if (value == null) {
            throw new IllegalStateException("no figure named " + name);
        }
        return value;
    }

    boolean has(String name) {
        return values.containsKey(name);
    }
}
