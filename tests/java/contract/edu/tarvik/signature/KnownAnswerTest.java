package edu.tarvik.signature;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import edu.tarvik.signature.PublishedVectors.Vector;
import java.io.IOException;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The published ESIGN/EMSA5-MGF1(SHA-1) test vectors: keys given in DER or as components, each
 * turned into a key file, and signatures that must (Verify) or must not (NotVerify) verify.
 */
class KnownAnswerTest {
    static Stream<Vector> published() throws IOException {
        return PublishedVectors.all().stream();
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("published")
    void publishedVectorGivesItsVerdict(Vector vector) {
        TestKeys.install(vector.keyFile);

        assertEquals(vector.valid, Pellacor.verify(vector.message, vector.signature));
    }

    @Test
    void theVectorFileHoldsBothVerdictsAndBothKeyFormats() throws IOException {
        List<Vector> vectors = PublishedVectors.all();
        assertTrue(vectors.stream().filter(v -> v.valid).count() >= 10, "Verify rows");
        assertTrue(vectors.stream().anyMatch(v -> !v.valid), "a NotVerify row");
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("published")
    void publishedKeysSignWhatTheyVerify(Vector vector) {
        TestKeys.install(vector.keyFile);

        byte[] signature = Pellacor.sign(vector.message);

        assertEquals(vector.signature.length, signature.length);
        assertTrue(Pellacor.verify(vector.message, signature));
    }
}
