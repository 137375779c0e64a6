// bp_fann: the benchmark's FANN peer (FANN 2.2 in double precision).
//
//   bp_fann batch|incremental|rprop [FOLDER]
//
// Reads a case folder as the programs do (setup.txt, data.txt, datatest.txt
// and the start weights in vahy.dat, default folder the current one) and
// trains the same network the same number of epochs (epochLimit + 1): a
// standard fully connected 3-layer net, sigmoid neurons 1 / (1 + exp(-x))
// (FANN_SIGMOID with steepness 1/2), the linear error function, no
// momentum; FANN_TRAIN_BATCH (bpbatch's rule), FANN_TRAIN_INCREMENTAL
// (bponline's) or FANN_TRAIN_RPROP (bpbatch --rprop's: increase 1.2,
// decrease 0.5, first step 0.1, steps within 0.000001 and 50). Every epoch also runs the test patterns, as the programs'
// test pass does. The start weights are the case's, FANN's bias neuron (+1)
// taking the programs' bias weight (of the input -1) with its sign changed.
// FANN's batch step is learning_rate / patterns times the summed slopes, so
// its learning rate is the case's times the number of patterns. It prints
// the last epoch's errors.
#include <doublefann.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string ReadFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  std::string bytes;
  char buffer[1 << 16];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
  std::fclose(file);
  return bytes;
}

// The whitespace-separated numbers of a text.
std::vector<double> Numbers(const std::string& text) {
  std::vector<double> values;
  const char* at = text.c_str();
  for (;;) {
    while (*at != '\0' && static_cast<unsigned char>(*at) <= 32) ++at;
    if (*at == '\0') break;
    char* end = nullptr;
    values.push_back(std::strtod(at, &end));
    if (end == at) throw std::runtime_error("not a number in a case file");
    at = end;
  }
  return values;
}

// The first number of each of the first eight lines of setup.txt.
std::vector<double> SetupValues(const std::string& text) {
  std::vector<double> values;
  std::size_t at = 0;
  while (values.size() < 8 && at < text.size()) {
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    values.push_back(std::strtod(text.substr(at, end - at).c_str(), nullptr));
    at = text.find_first_not_of("\r\n", end);
    if (at == std::string::npos) break;
  }
  if (values.size() < 8) throw std::runtime_error("setup.txt has fewer than eight lines");
  return values;
}

// Six-byte reals: exponent biased by 129, 39 fraction bits, sign bit.
double DecodeReal6(const unsigned char* b) {
  if (b[0] == 0) return 0.0;
  const unsigned long long fraction = b[1] | (static_cast<unsigned long long>(b[2]) << 8) |
                                      (static_cast<unsigned long long>(b[3]) << 16) |
                                      (static_cast<unsigned long long>(b[4]) << 24) |
                                      (static_cast<unsigned long long>(b[5] & 0x7F) << 32);
  const double magnitude = std::ldexp(1.0 + static_cast<double>(fraction) / 549755813888.0, b[0] - 129);
  return (b[5] & 0x80) != 0 ? -magnitude : magnitude;
}

struct fann_train_data* MakeData(const std::vector<double>& values, unsigned inputs, unsigned outputs) {
  const std::size_t size = inputs + outputs;
  if (values.size() % size != 0) throw std::runtime_error("a pattern file ends inside a pattern");
  const unsigned count = static_cast<unsigned>(values.size() / size);
  struct fann_train_data* data = fann_create_train(count, inputs, outputs);
  if (data == nullptr) throw std::runtime_error("no memory for the patterns");
  for (unsigned n = 0; n < count; ++n) {
    for (unsigned i = 0; i < inputs; ++i) data->input[n][i] = values[n * size + i];
    for (unsigned k = 0; k < outputs; ++k) data->output[n][k] = values[n * size + inputs + k];
  }
  return data;
}

// Sets FANN's weights from vahy.dat: weight1[i][j] (row i = inputs is the
// bias input), then weight2[j][k] (row j = hidden is the bias element).
void SetWeights(struct fann* ann, const std::vector<double>& w, unsigned in, unsigned hid, unsigned out) {
  const unsigned total = fann_get_total_connections(ann);
  std::vector<struct fann_connection> connections(total);
  fann_get_connection_array(ann, connections.data());
  // Neurons are numbered through the layers, each layer's bias neuron last.
  const unsigned firstHidden = in + 1, firstOutput = in + 1 + hid + 1;
  for (struct fann_connection& c : connections) {
    double value = 0;
    if (c.to_neuron >= firstOutput) {
      const unsigned k = c.to_neuron - firstOutput, j = c.from_neuron - firstHidden;
      const double weight = w.at(static_cast<std::size_t>(in + 1) * hid + static_cast<std::size_t>(j) * out + k);
      value = j == hid ? -weight : weight;
    } else {
      const unsigned j = c.to_neuron - firstHidden, i = c.from_neuron;
      const double weight = w.at(static_cast<std::size_t>(i) * hid + j);
      value = i == in ? -weight : weight;
    }
    c.weight = value;
  }
  // The connection array lists the connections in the order of FANN's
  // weight array; setting that directly avoids fann_set_weight_array's
  // search per connection. Checked below.
  for (unsigned c = 0; c < total; ++c) ann->weights[c] = connections[c].weight;
  std::vector<struct fann_connection> check(total);
  fann_get_connection_array(ann, check.data());
  for (unsigned c = 0; c < total; ++c)
    if (check[c].from_neuron != connections[c].from_neuron || check[c].to_neuron != connections[c].to_neuron ||
        check[c].weight != connections[c].weight) {
      fann_set_weight_array(ann, connections.data(), total);
      break;
    }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc >= 2 ? argv[1] : "";
  if (argc < 2 || argc > 3 || (mode != "batch" && mode != "incremental" && mode != "rprop")) {
    std::fprintf(stderr, "usage: bp_fann batch|incremental|rprop [FOLDER]\n");
    return 2;
  }
  const bool batch = mode == "batch";
  const std::string folder = argc == 3 ? std::string(argv[2]) + "/" : "";
  try {
    const std::vector<double> setup = SetupValues(ReadFile(folder + "setup.txt"));
    const unsigned in = static_cast<unsigned>(setup[0]), hid = static_cast<unsigned>(setup[1]),
                   out = static_cast<unsigned>(setup[2]);
    const double rate = setup[4];
    const long epochs = static_cast<long>(setup[6]) + 1;

    struct fann_train_data* train = MakeData(Numbers(ReadFile(folder + "data.txt")), in, out);
    struct fann_train_data* test = MakeData(Numbers(ReadFile(folder + "datatest.txt")), in, out);
    const std::string records = ReadFile(folder + "vahy.dat");
    std::vector<double> weights;
    for (std::size_t at = 0; at + 6 <= records.size(); at += 6)
      weights.push_back(DecodeReal6(reinterpret_cast<const unsigned char*>(records.data() + at)));

    struct fann* ann = fann_create_standard(3, in, hid, out);
    if (ann == nullptr) throw std::runtime_error("fann_create_standard failed");
    fann_set_activation_function_hidden(ann, FANN_SIGMOID);
    fann_set_activation_function_output(ann, FANN_SIGMOID);
    fann_set_activation_steepness_hidden(ann, 0.5);
    fann_set_activation_steepness_output(ann, 0.5);
    fann_set_train_error_function(ann, FANN_ERRORFUNC_LINEAR);
    fann_set_learning_momentum(ann, 0.0f);
    fann_set_training_algorithm(ann, batch ? FANN_TRAIN_BATCH
                                     : mode == "rprop" ? FANN_TRAIN_RPROP
                                                       : FANN_TRAIN_INCREMENTAL);
    fann_set_rprop_increase_factor(ann, 1.2f);
    fann_set_rprop_decrease_factor(ann, 0.5f);
    fann_set_rprop_delta_zero(ann, 0.1f);
    fann_set_rprop_delta_min(ann, 0.000001f);
    fann_set_rprop_delta_max(ann, 50.0f);
    const double fannRate = batch ? rate * fann_length_train_data(train) : rate;
    fann_set_learning_rate(ann, static_cast<float>(fannRate));
    SetWeights(ann, weights, in, hid, out);

    float trainError = 0, testError = 0;
    for (long e = 0; e < epochs; ++e) {
      trainError = fann_train_epoch(ann, train);
      testError = fann_test_data(ann, test);
    }
    std::printf("epochs %ld training MSE %.6g test MSE %.6g\n", epochs, trainError, testError);
    fann_destroy(ann);
    fann_destroy_train(train);
    fann_destroy_train(test);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bp_fann: %s\n", error.what());
    return 1;
  }
  return 0;
}
