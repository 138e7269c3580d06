// Helpers for running a built program as a black box, and an independent
// model of the draw sequence to derive expected streams from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Result {
    std::string out, err;
    int status; // exit status, or 128 + signal number
};

// Where the program's standard output goes.
enum class Out { pipe, closed, dev_full, no_reader };

// Runs the program with the arguments and `input` on its standard input.
Result run(const std::string& prog, const std::vector<std::string>& args, Out out = Out::pipe,
           const std::string& input = "");

// Splits a stream into its lines; every line must end with a line end.
std::vector<std::string> lines(const std::string& s);

// The draw sequence of a seed: state = state * 214013 + 2531011 modulo
// 2^32, and each draw is bits 16..30 of the new state.
struct Draws {
    uint32_t s;
    int32_t next();
    void skip(int64_t k);
};

// Draw number k (from 1) of the seed.
int32_t nth_draw(uint32_t seed, int k);

// The value of a line "WORD v"; throws unless the line is exactly that form.
int32_t value_of(const std::string& line, const std::string& word);

// The stream a successful run of `prog` (funnel, seesaw or staircase) writes
// for the size and seed, built afresh from the draw sequence: the table of
// base values or staircase values, the swap passes (two draw products
// reduced modulo the length per index, four draws a pass), then the lines,
// with one coin draw per pair. The golden digests pin it; the tests use it
// to name the first line of a run that differs.
std::string model_stream(const std::string& prog, int32_t size, int32_t seed);
