#!/usr/bin/python3
"""Writes the BERT sentence encoder of a model folder (config.json, model.safetensors) as an ONNX
graph of plain operators: embeddings and layer norm, attention with the padding mask, exact GELU,
mean pooling over the mask and L2 normalisation. Inputs input_ids and attention_mask (int64,
[batch, sequence]); output sentence_embedding [batch, hidden].

  bert_to_onnx.py MODEL_DIR OUT.onnx SEQUENCE_LENGTH
"""
import json
import math
import sys
from pathlib import Path

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "router" / "embedding"))
from reference_bert import read_safetensors  # noqa: E402


def main():
    folder, out, length = Path(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    config = json.loads((folder / "config.json").read_text())
    w = {k: v.astype(np.float32) for k, v in read_safetensors(folder / "model.safetensors").items()}
    h, heads, eps = config["hidden_size"], config["num_attention_heads"], config["layer_norm_eps"]
    d = h // heads
    nodes, inits = [], []

    def const(name, array):
        inits.append(numpy_helper.from_array(np.asarray(array), name))
        return name

    def node(op, inputs, name, **attrs):
        nodes.append(helper.make_node(op, inputs, [name], name=name, **attrs))
        return name

    def linear(x, prefix, name):
        wt = const(prefix + ".weight_t", w[prefix + ".weight"].T.copy())
        y = node("MatMul", [x, wt], name + "_mm")
        return node("Add", [y, const(prefix + ".bias", w[prefix + ".bias"])], name)

    def norm(x, prefix, name):
        return node("LayerNormalization",
                    [x, const(prefix + ".weight", w[prefix + ".weight"]),
                     const(prefix + ".bias", w[prefix + ".bias"])], name, axis=-1, epsilon=eps)

    pos_type = (w["embeddings.position_embeddings.weight"][:length]
                + w["embeddings.token_type_embeddings.weight"][0])
    x = node("Gather", [const("word", w["embeddings.word_embeddings.weight"]), "input_ids"], "words")
    x = node("Add", [x, const("pos_type", pos_type.astype(np.float32))], "embedded")
    x = norm(x, "embeddings.LayerNorm", "emb_norm")

    mask = node("Cast", ["attention_mask"], "mask_f", to=TensorProto.FLOAT)
    bias = node("Mul", [node("Sub", [const("one", np.float32(1)), mask], "mask_inv"),
                        const("neg", np.float32(-10000.0))], "mask_bias")
    bias = node("Unsqueeze", [bias, const("axes12", np.array([1, 2], dtype=np.int64))], "mask_4d")
    split_shape = const("split_shape", np.array([0, 0, heads, d], dtype=np.int64))
    merge_shape = const("merge_shape", np.array([0, 0, h], dtype=np.int64))
    scale = const("scale", np.float32(1.0 / math.sqrt(d)))

    for i in range(config["num_hidden_layers"]):
        p = "encoder.layer.%d." % i
        n = "l%d_" % i

        def heads_of(part, perm):
            y = linear(x, p + "attention.self." + part, n + part)
            y = node("Reshape", [y, split_shape], n + part + "_split")
            return node("Transpose", [y], n + part + "_t", perm=perm)

        q = heads_of("query", [0, 2, 1, 3])
        k = heads_of("key", [0, 2, 3, 1])
        v = heads_of("value", [0, 2, 1, 3])
        s = node("Mul", [node("MatMul", [q, k], n + "qk"), scale], n + "scaled")
        s = node("Softmax", [node("Add", [s, bias], n + "masked")], n + "probs", axis=-1)
        c = node("Transpose", [node("MatMul", [s, v], n + "ctx")], n + "ctx_t", perm=[0, 2, 1, 3])
        c = node("Reshape", [c, merge_shape], n + "ctx_merged")
        a = linear(c, p + "attention.output.dense", n + "attn_out")
        x1 = norm(node("Add", [a, x], n + "res1"), p + "attention.output.LayerNorm", n + "norm1")
        u = linear(x1, p + "intermediate.dense", n + "up")
        g = node("Erf", [node("Div", [u, const(n + "sqrt2", np.float32(math.sqrt(2)))], n + "g1")],
                 n + "g2")
        g = node("Mul", [node("Mul", [u, node("Add", [g, const(n + "g_one", np.float32(1))],
                                                       n + "g3")], n + "g4"),
                         const(n + "half", np.float32(0.5))], n + "gelu")
        o = linear(g, p + "output.dense", n + "down")
        x = norm(node("Add", [o, x1], n + "res2"), p + "output.LayerNorm", n + "norm2")

    m3 = node("Unsqueeze", [mask, const("axis2", np.array([2], dtype=np.int64))], "mask_3d")
    summed = node("ReduceSum", [node("Mul", [x, m3], "masked_states"),
                                const("axis1", np.array([1], dtype=np.int64))], "summed", keepdims=0)
    count = node("ReduceSum", [m3, const("axis1b", np.array([1], dtype=np.int64))], "count",
                 keepdims=0)
    pooled = node("Div", [summed, count], "pooled")
    node("LpNormalization", [pooled], "sentence_embedding", axis=-1, p=2)

    graph = helper.make_graph(
        nodes, "bert_sentence_encoder",
        [helper.make_tensor_value_info("input_ids", TensorProto.INT64, ["batch", length]),
         helper.make_tensor_value_info("attention_mask", TensorProto.INT64, ["batch", length])],
        [helper.make_tensor_value_info("sentence_embedding", TensorProto.FLOAT, ["batch", h])],
        inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, out)


if __name__ == "__main__":
    main()
