#!/usr/bin/python3
"""Writes tests/fixtures/screen/ml/tiny_classifier.onnx: a 37-class "classifier" for
the learned-reader tests. Input "input" (1, 3, 64, 64) float; output "logits" (1, 37):
the mean brightness b of the image gives 40 b for class 7, 40 (1 - b) for class 3 and 0
for every other class."""
import os

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OUT = os.path.join(os.path.dirname(__file__), "..", "fixtures", "screen", "ml")
os.makedirs(OUT, exist_ok=True)
w = np.zeros((37, 3), dtype=np.float32)  # (outputs, inputs), used with transB=1
w[7, :] = 40.0 / 3
w[3, :] = -40.0 / 3
b = np.zeros((37,), dtype=np.float32)
b[3] = 40.0
graph = helper.make_graph(
    [
        helper.make_node("GlobalAveragePool", ["input"], ["pooled"]),
        helper.make_node("Flatten", ["pooled"], ["flat"], axis=1),
        helper.make_node("Gemm", ["flat", "W", "B"], ["logits"], transB=1),
    ],
    "tiny_classifier",
    [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, 64, 64])],
    [helper.make_tensor_value_info("logits", TensorProto.FLOAT, [1, 37])],
    [numpy_helper.from_array(w, "W"), numpy_helper.from_array(b, "B")],
)
model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)])
model.ir_version = 6
onnx.checker.check_model(model)
onnx.save(model, os.path.join(OUT, "tiny_classifier.onnx"))
print("ok")
