#!/usr/bin/env python3
"""Writes a tiny causal language model the ONNX engine library can load.

The model is a bigram chain: each word's logits favour one next word, so greedy
decoding after the chat template's last word ("assistant") walks the chain and
ends at the end-of-text token. It has one layer of key/value cache, so the
library drives it the way it drives a real decoder (prefill, then one token a
step with past_key_values).

Usage: tiny_causal_model.py <outdir> <dtype> <words...>  (distinct words)
Writes config.json, generation_config.json, tokenizer.json,
tokenizer_config.json and onnx/model_<dtype>.onnx under <outdir>.
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def main():
    outdir, dtype, words = sys.argv[1], sys.argv[2], sys.argv[3:]
    specials = ["[UNK]", "<eos>", "system", "user", "assistant", "tool"]
    vocab = specials + [w for w in words if w not in specials]
    index = {w: i for i, w in enumerate(vocab)}
    size = len(vocab)

    chain = ["assistant"] + words + ["<eos>"]
    table = np.zeros((size, size), dtype=np.float32)
    for here, after in zip(chain, chain[1:]):
        table[index[here], index[after]] = 10.0
    for w in vocab:
        if not table[index[w]].any():
            table[index[w], index["<eos>"]] = 10.0
    kv_table = np.random.default_rng(7).standard_normal((size, 2)).astype(np.float32)

    nodes = [
        helper.make_node("Gather", ["bigram", "input_ids"], ["logits"], axis=0),
        helper.make_node("Gather", ["kv_table", "input_ids"], ["step_kv"], axis=0),
        helper.make_node("Unsqueeze", ["step_kv", "head_axis"], ["step_kv_heads"]),
        helper.make_node("Concat", ["past_key_values.0.key", "step_kv_heads"], ["present.0.key"], axis=2),
        helper.make_node("Concat", ["past_key_values.0.value", "step_kv_heads"], ["present.0.value"], axis=2),
    ]
    inputs = [
        helper.make_tensor_value_info("input_ids", TensorProto.INT64, ["batch_size", "sequence_length"]),
        helper.make_tensor_value_info("attention_mask", TensorProto.INT64, ["batch_size", "total_sequence_length"]),
        helper.make_tensor_value_info("past_key_values.0.key", TensorProto.FLOAT, ["batch_size", 1, "past_sequence_length", 2]),
        helper.make_tensor_value_info("past_key_values.0.value", TensorProto.FLOAT, ["batch_size", 1, "past_sequence_length", 2]),
    ]
    outputs = [
        helper.make_tensor_value_info("logits", TensorProto.FLOAT, ["batch_size", "sequence_length", size]),
        helper.make_tensor_value_info("present.0.key", TensorProto.FLOAT, ["batch_size", 1, "total_sequence_length", 2]),
        helper.make_tensor_value_info("present.0.value", TensorProto.FLOAT, ["batch_size", 1, "total_sequence_length", 2]),
    ]
    initializers = [
        numpy_helper.from_array(table, "bigram"),
        numpy_helper.from_array(kv_table, "kv_table"),
        numpy_helper.from_array(np.array([1], dtype=np.int64), "head_axis"),
    ]
    graph = helper.make_graph(nodes, "tiny_bigram", inputs, outputs, initializers)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)

    os.makedirs(os.path.join(outdir, "onnx"), exist_ok=True)
    onnx.save(model, os.path.join(outdir, "onnx", f"model_{dtype}.onnx"))

    config = {
        "model_type": "llama",
        "architectures": ["LlamaForCausalLM"],
        "vocab_size": size,
        "hidden_size": 2,
        "num_hidden_layers": 1,
        "num_attention_heads": 1,
        "num_key_value_heads": 1,
        "head_dim": 2,
        "max_position_embeddings": 4096,
        "bos_token_id": index["<eos>"],
        "eos_token_id": index["<eos>"],
    }
    tokenizer = {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": [
            {"id": index["[UNK]"], "content": "[UNK]", "single_word": False, "lstrip": False, "rstrip": False, "normalized": False, "special": True},
            {"id": index["<eos>"], "content": "<eos>", "single_word": False, "lstrip": False, "rstrip": False, "normalized": False, "special": True},
        ],
        "normalizer": None,
        "pre_tokenizer": {"type": "WhitespaceSplit"},
        "post_processor": None,
        "decoder": {"type": "WordPiece", "prefix": "##", "cleanup": False},
        "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##", "max_input_chars_per_word": 100, "vocab": index},
    }
    tokenizer_config = {
        "tokenizer_class": "PreTrainedTokenizerFast",
        "unk_token": "[UNK]",
        "eos_token": "<eos>",
        "bos_token": None,
        "model_max_length": 4096,
        "clean_up_tokenization_spaces": False,
        "chat_template": "{% for m in messages %}{{ m['role'] }} {{ m['content'] }} {% endfor %}{% if add_generation_prompt %}assistant{% endif %}",
    }
    generation = {"bos_token_id": index["<eos>"], "eos_token_id": index["<eos>"]}
    for name, body in [("config.json", config), ("tokenizer.json", tokenizer), ("tokenizer_config.json", tokenizer_config), ("generation_config.json", generation)]:
        with open(os.path.join(outdir, name), "w", encoding="utf-8") as handle:
            json.dump(body, handle)


if __name__ == "__main__":
    main()
