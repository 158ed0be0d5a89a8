#!/usr/bin/python3
"""A small random BERT sentence-embedding model, and an independent reference of what the
router's runtime must compute with it, written plainly in numpy (float64, one text at a time).

  reference_bert.py make DIR [--layers 2 --hidden 32 --heads 4 --intermediate 64 --seed 7]
                             [--vocab-size 200] [--bag-of-words] [--extra-words a,b,c]
      writes DIR/vocab.txt, DIR/config.json, DIR/model.safetensors
  reference_bert.py embed DIR < texts.json > result.json
      result: one {"ids": [...], "vector": [...]} per text
"""
import argparse
import json
import math
import struct
import sys
import unicodedata
from pathlib import Path

import numpy as np

MAX_TOKENS = 256
MAX_WORD_CHARS = 100

SPECIALS = ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"]
PUNCTUATION = list(".,!?'\"-():;/&@#$")
CJK = list("中国人日本")
WORDS = (
    "the a of to and is in for on with cafe naive resume hello world un ##aff ##able play ##ing "
    "##ed run ##ner invoice send meeting project note notes report billing acme call bank "
    "about mortgage md ##s x ##y ##z e ##e ##s ##t i ##i big ##ger"
).split()


# ---- tokenizer ------------------------------------------------------------------------------

def is_whitespace(ch):
    return ch in " \t\n\r" or unicodedata.category(ch) == "Zs"


def is_control(ch):
    if ch in "\t\n\r":
        return False
    return unicodedata.category(ch).startswith("C")


def is_punctuation(ch):
    cp = ord(ch)
    if 33 <= cp <= 47 or 58 <= cp <= 64 or 91 <= cp <= 96 or 123 <= cp <= 126:
        return True
    return unicodedata.category(ch).startswith("P")


def is_cjk(cp):
    return (0x4E00 <= cp <= 0x9FFF or 0x3400 <= cp <= 0x4DBF or 0x20000 <= cp <= 0x2A6DF
            or 0x2A700 <= cp <= 0x2B73F or 0x2B740 <= cp <= 0x2B81F or 0x2B820 <= cp <= 0x2CEAF
            or 0xF900 <= cp <= 0xFAFF or 0x2F800 <= cp <= 0x2FA1F)


def basic_words(text):
    cleaned = []
    for ch in text:
        cp = ord(ch)
        if cp == 0 or cp == 0xFFFD or is_control(ch):
            continue
        if is_whitespace(ch):
            cleaned.append(" ")
        elif is_cjk(cp):
            cleaned.append(" " + ch + " ")
        else:
            cleaned.append(ch)
    words = []
    for token in "".join(cleaned).split():
        token = token.lower()
        token = "".join(c for c in unicodedata.normalize("NFD", token)
                        if unicodedata.category(c) != "Mn")
        current = ""
        for ch in token:
            if is_punctuation(ch):
                if current:
                    words.append(current)
                    current = ""
                words.append(ch)
            else:
                current += ch
        if current:
            words.append(current)
    return words


def word_pieces(word, vocab):
    if len(word) > MAX_WORD_CHARS:
        return [vocab["[UNK]"]]
    pieces, start = [], 0
    while start < len(word):
        end, found = len(word), None
        while start < end:
            piece = ("##" if start > 0 else "") + word[start:end]
            if piece in vocab:
                found = vocab[piece]
                break
            end -= 1
        if found is None:
            return [vocab["[UNK]"]]
        pieces.append(found)
        start = end
    return pieces


def encode(text, vocab):
    ids = []
    for word in basic_words(text):
        ids.extend(word_pieces(word, vocab))
    return [vocab["[CLS]"]] + ids[:MAX_TOKENS - 2] + [vocab["[SEP]"]]


# ---- model files ----------------------------------------------------------------------------

def write_safetensors(path, tensors):
    header, offset, blobs = {"__metadata__": {"format": "pt"}}, 0, []
    for name, array in tensors.items():
        dtype = {np.float32: "F32", np.int64: "I64"}[array.dtype.type]
        data = array.astype(array.dtype.newbyteorder("<")).tobytes()
        header[name] = {"dtype": dtype, "shape": list(array.shape),
                        "data_offsets": [offset, offset + len(data)]}
        offset += len(data)
        blobs.append(data)
    text = json.dumps(header).encode()
    text += b" " * (-len(text) % 8)
    with open(path, "wb") as f:
        f.write(struct.pack("<Q", len(text)))
        f.write(text)
        for blob in blobs:
            f.write(blob)


def read_safetensors(path):
    raw = Path(path).read_bytes()
    (size,) = struct.unpack("<Q", raw[:8])
    header = json.loads(raw[8:8 + size])
    data = raw[8 + size:]
    out = {}
    for name, entry in header.items():
        if name == "__metadata__" or entry["dtype"] != "F32":
            continue
        begin, end = entry["data_offsets"]
        out[name] = np.frombuffer(data[begin:end], dtype="<f4").reshape(entry["shape"]).astype(
            np.float64)
    return out


def make(args):
    folder = Path(args.dir)
    folder.mkdir(parents=True, exist_ok=True)
    vocab = SPECIALS + PUNCTUATION + CJK + WORDS
    vocab += [w for w in args.extra_words.split(",") if w and w not in vocab]
    vocab += ["filler%d" % i for i in range(max(0, args.vocab_size - len(vocab)))]
    (folder / "vocab.txt").write_text("\n".join(vocab) + "\n", encoding="utf-8")

    h, n, layers = args.hidden, args.intermediate, args.layers
    config = {"architectures": ["BertModel"], "model_type": "bert", "hidden_act": "gelu",
              "hidden_size": h, "intermediate_size": n, "num_attention_heads": args.heads,
              "num_hidden_layers": layers, "max_position_embeddings": args.positions,
              "type_vocab_size": 2, "vocab_size": len(vocab), "layer_norm_eps": 1e-12}
    (folder / "config.json").write_text(json.dumps(config, indent=2), encoding="utf-8")

    rng = np.random.default_rng(args.seed)
    # Bag of words: distinct words nearly orthogonal and the layers gentle, so texts that share
    # words are close and texts that do not are far apart.
    spread = 0.02 if args.bag_of_words else args.scale
    side = 0.05 if args.bag_of_words else 0.5

    def rand(*shape, scale=spread):
        return (rng.standard_normal(shape) * scale).astype(np.float32)

    t = {
        "embeddings.position_ids": np.arange(args.positions, dtype=np.int64).reshape(1, -1),
        "embeddings.word_embeddings.weight": rand(len(vocab), h, scale=1.0),
        "embeddings.position_embeddings.weight": rand(args.positions, h, scale=side),
        "embeddings.token_type_embeddings.weight": rand(2, h, scale=side),
        "embeddings.LayerNorm.weight": (1 + rand(h, scale=0.1)).astype(np.float32),
        "embeddings.LayerNorm.bias": rand(h, scale=0.1),
    }
    for i in range(layers):
        p = "encoder.layer.%d." % i
        for part in ("query", "key", "value"):
            t[p + "attention.self.%s.weight" % part] = rand(h, h)
            t[p + "attention.self.%s.bias" % part] = rand(h, scale=0.1)
        t[p + "attention.output.dense.weight"] = rand(h, h)
        t[p + "attention.output.dense.bias"] = rand(h, scale=0.1)
        t[p + "attention.output.LayerNorm.weight"] = (1 + rand(h, scale=0.1)).astype(np.float32)
        t[p + "attention.output.LayerNorm.bias"] = rand(h, scale=0.1)
        t[p + "intermediate.dense.weight"] = rand(n, h)
        t[p + "intermediate.dense.bias"] = rand(n, scale=0.1)
        t[p + "output.dense.weight"] = rand(h, n)
        t[p + "output.dense.bias"] = rand(h, scale=0.1)
        t[p + "output.LayerNorm.weight"] = (1 + rand(h, scale=0.1)).astype(np.float32)
        t[p + "output.LayerNorm.bias"] = rand(h, scale=0.1)
    t["pooler.dense.weight"] = rand(h, h)
    t["pooler.dense.bias"] = rand(h)
    write_safetensors(folder / "model.safetensors", t)


# ---- encoder --------------------------------------------------------------------------------

def layer_norm(x, gain, bias, eps):
    mean = x.mean(axis=-1, keepdims=True)
    var = ((x - mean) ** 2).mean(axis=-1, keepdims=True)
    return (x - mean) / np.sqrt(var + eps) * gain + bias


def gelu(x):
    erf = np.vectorize(math.erf)
    return 0.5 * x * (1.0 + erf(x / math.sqrt(2.0)))


def sentence_vector(ids, w, config):
    eps, heads = config["layer_norm_eps"], config["num_attention_heads"]
    n = len(ids)
    x = (w["embeddings.word_embeddings.weight"][ids]
         + w["embeddings.position_embeddings.weight"][:n]
         + w["embeddings.token_type_embeddings.weight"][0])
    x = layer_norm(x, w["embeddings.LayerNorm.weight"], w["embeddings.LayerNorm.bias"], eps)
    d = x.shape[1] // heads
    for i in range(config["num_hidden_layers"]):
        p = "encoder.layer.%d." % i

        def linear(name, inp):
            return inp @ w[p + name + ".weight"].T + w[p + name + ".bias"]

        q = linear("attention.self.query", x)
        k = linear("attention.self.key", x)
        v = linear("attention.self.value", x)
        context = np.zeros_like(x)
        for head in range(heads):
            s = slice(head * d, (head + 1) * d)
            scores = q[:, s] @ k[:, s].T / math.sqrt(d)
            scores = np.exp(scores - scores.max(axis=1, keepdims=True))
            scores /= scores.sum(axis=1, keepdims=True)
            context[:, s] = scores @ v[:, s]
        x = layer_norm(linear("attention.output.dense", context) + x,
                       w[p + "attention.output.LayerNorm.weight"],
                       w[p + "attention.output.LayerNorm.bias"], eps)
        x = layer_norm(linear("output.dense", gelu(linear("intermediate.dense", x))) + x,
                       w[p + "output.LayerNorm.weight"], w[p + "output.LayerNorm.bias"], eps)
    pooled = x.mean(axis=0)
    return pooled / max(np.linalg.norm(pooled), 1e-12)


def embed(args):
    folder = Path(args.dir)
    tokens = (folder / "vocab.txt").read_text(encoding="utf-8").split("\n")
    vocab = {}
    for i, token in enumerate(tokens):
        vocab.setdefault(token, i)
    config = json.loads((folder / "config.json").read_text(encoding="utf-8"))
    weights = read_safetensors(folder / "model.safetensors")
    out = []
    for text in json.load(sys.stdin):
        ids = encode(text, vocab)
        out.append({"ids": ids, "vector": sentence_vector(ids, weights, config).tolist()})
    json.dump(out, sys.stdout)


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    m = sub.add_parser("make")
    m.add_argument("dir")
    m.add_argument("--layers", type=int, default=2)
    m.add_argument("--hidden", type=int, default=32)
    m.add_argument("--heads", type=int, default=4)
    m.add_argument("--intermediate", type=int, default=64)
    m.add_argument("--positions", type=int, default=512)
    m.add_argument("--vocab-size", type=int, default=200)
    m.add_argument("--scale", type=float, default=0.5, help="spread of the layer weights")
    m.add_argument("--seed", type=int, default=7)
    m.add_argument("--bag-of-words", action="store_true")
    m.add_argument("--extra-words", default="")
    e = sub.add_parser("embed")
    e.add_argument("dir")
    args = parser.parse_args()
    make(args) if args.command == "make" else embed(args)


if __name__ == "__main__":
    main()
