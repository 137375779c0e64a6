#!/usr/bin/python3
"""The benchmark's PyTorch peer: bpbatch's learning rule in float64, full batch.

    /usr/bin/python3 bench/torch_peer.py THREADS [FOLDER]

Reads a case folder as the programs do (setup.txt, data.txt, datatest.txt
and the start weights in vahy.dat; default folder the current one) and
trains the same network the same number of epochs (epochLimit + 1): every
epoch the forward pass of all training patterns as two matrix products,
the steps of gradient descent on half the summed squared errors (not
divided by the number of patterns, as the programs do), the test patterns'
forward pass and errors with the same weights, then the update. The bias
inputs are a column of -1, as in the programs. Buffers are allocated once;
torch.set_num_threads(THREADS) (the runner sets OMP_NUM_THREADS and
OPENBLAS_NUM_THREADS to the same). Prints the last epoch's error sums.
"""
import os
import struct
import sys

import numpy as np
import torch


def setup_values(path):
    values = []
    with open(path, "rb") as f:
        for line in f.read().replace(b"\r\n", b"\n").replace(b"\r", b"\n").split(b"\n")[:8]:
            words = line.split()
            values.append(words[0].decode() if words else "0")
    return values


def decode_real6(b):
    if b[0] == 0:
        return 0.0
    fraction = int.from_bytes(b[1:5], "little") | ((b[5] & 0x7F) << 32)
    magnitude = (1.0 + fraction / 2.0**39) * 2.0 ** (b[0] - 129)
    return -magnitude if b[5] & 0x80 else magnitude


def patterns(path, inputs, outputs):
    with open(path, "rb") as f:
        values = np.array(f.read().split(), dtype=np.float64)
    size = inputs + outputs
    if values.size % size:
        sys.exit(f"torch_peer.py: {path} ends inside a pattern")
    values = values.reshape(-1, size)
    x = np.empty((values.shape[0], inputs + 1))
    x[:, :inputs] = values[:, :inputs]
    x[:, inputs] = -1.0
    return torch.from_numpy(x), torch.from_numpy(np.ascontiguousarray(values[:, inputs:]))


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: torch_peer.py THREADS [FOLDER]")
    threads = int(sys.argv[1])
    folder = sys.argv[2] if len(sys.argv) == 3 else "."
    torch.set_num_threads(threads)
    s = setup_values(os.path.join(folder, "setup.txt"))
    n_in, n_hid, n_out = int(s[0]), int(s[1]), int(s[2])
    rate = float(s[4])
    epochs = int(s[6]) + 1

    x, t = patterns(os.path.join(folder, "data.txt"), n_in, n_out)
    xt, tt = patterns(os.path.join(folder, "datatest.txt"), n_in, n_out)
    with open(os.path.join(folder, "vahy.dat"), "rb") as f:
        raw = f.read()
    w = [decode_real6(raw[a:a + 6]) for a in range(0, len(raw) - 5, 6)]
    split = (n_in + 1) * n_hid
    w1 = torch.tensor(w[:split], dtype=torch.float64).reshape(n_in + 1, n_hid)
    w2 = torch.tensor(w[split:split + (n_hid + 1) * n_out], dtype=torch.float64).reshape(n_hid + 1, n_out)

    def buffers(count):
        hb = torch.empty(count, n_hid + 1, dtype=torch.float64)
        hb[:, n_hid] = -1.0  # the bias element of the hidden layer
        return {
            "hnet": torch.empty(count, n_hid, dtype=torch.float64),
            "hb": hb,
            "onet": torch.empty(count, n_out, dtype=torch.float64),
            "o": torch.empty(count, n_out, dtype=torch.float64),
            "e": torch.empty(count, n_out, dtype=torch.float64),
            "d2": torch.empty(count, n_out, dtype=torch.float64),
            "back": torch.empty(count, n_hid, dtype=torch.float64),
            "dh": torch.empty(count, n_hid, dtype=torch.float64),
        }

    train, test = buffers(x.shape[0]), buffers(xt.shape[0])
    g1 = torch.empty_like(w1)
    g2 = torch.empty_like(w2)

    def forward(xs, ts, b):
        torch.matmul(xs, w1, out=b["hnet"])
        torch.sigmoid(b["hnet"], out=b["hb"][:, :n_hid])
        torch.matmul(b["hb"], w2, out=b["onet"])
        torch.sigmoid(b["onet"], out=b["o"])
        torch.sub(ts, b["o"], out=b["e"])
        return torch.dot(b["e"].view(-1), b["e"].view(-1))

    with torch.no_grad():
        for _ in range(epochs):
            train_error = forward(x, t, train)
            b = train
            # d2 = e * o * (1 - o); g2 = hb' d2
            o = b["o"]
            torch.mul(o, o, out=b["d2"])
            torch.sub(o, b["d2"], out=b["d2"])
            b["d2"].mul_(b["e"])
            torch.matmul(b["hb"].t(), b["d2"], out=g2)
            # dh = (d2 w2[1..hid]') * h * (1 - h); g1 = x' dh
            h = b["hb"][:, :n_hid]
            torch.matmul(b["d2"], w2[:n_hid].t(), out=b["back"])
            torch.mul(h, h, out=b["dh"])
            torch.sub(h, b["dh"], out=b["dh"])
            b["back"].mul_(b["dh"])
            torch.matmul(x.t(), b["back"], out=g1)
            test_error = forward(xt, tt, test)
            w1.add_(g1, alpha=rate)
            w2.add_(g2, alpha=rate)
    print(f"epochs {epochs} training error {float(train_error):.6g} test error {float(test_error):.6g}")


if __name__ == "__main__":
    main()
